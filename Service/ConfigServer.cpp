#include "ConfigServer.h"

#include "Ports.h"
#include "ServerThread.h"
#include "server/RpcServer.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

namespace {

const int configServerPort = rpc::kConfigPort;

// Only a tool on this machine may read or replace the auth code.
const char* const configServerAddress = "127.0.0.1";

const char* const authcodeKey = "Authcode";

// The settings file holds the auth code: its directory is closed to everybody
// but the owner before anything is written into it.
void protectSettingsDirectory(const QSettings& settings)
{
    const QString dir = QFileInfo(settings.fileName()).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
}

void protectSettingsFile(const QSettings& settings)
{
    ::chmod(QFile::encodeName(settings.fileName()).constData(), 0600);
}

// Whether bytes are well-formed UTF-8 (no stray, overlong or truncated
// sequences, no surrogates): only such a code reads back byte for byte.
bool isUtf8(const std::string& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.data(), static_cast<int>(bytes.size()), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

void startRPC()
{
    // One handler for all connections: it keeps no state.
    auto handlers =
        std::make_shared<config::ConfigIfSingletonFactory>(std::make_shared<ConfigHandler>());
    RpcServer server(ServerRole::Config,
                     std::make_shared<config::ConfigProcessorFactory>(std::move(handlers)),
                     configServerAddress, configServerPort);
    server.run("Start ConfigRpcServer");
}

} // namespace

void ConfigHandler::GetAll(std::map<std::string, std::string>& _return)
{
    qDebug() << "GetAll\n";
    QSettings settings;
    const QString code = settings.value(authcodeKey, QVariant()).toString();
    _return[authcodeKey] = code.toStdString();
}

void ConfigHandler::Info(std::map<std::string, std::string>& _return)
{
    qDebug() << "Info\n";
    QStringList hosts;
    const QHostAddress localHost(QHostAddress::LocalHost);
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != localHost)
            hosts << address.toString();
    }
    qDebug() << hosts;
    _return["Host"] = hosts.join(QLatin1Char(',')).toStdString();
}

void ConfigHandler::SetAll(const std::map<std::string, std::string>& settingsMap)
{
    qDebug() << "SetAll\n";
    QSettings settings;
    const auto code = settingsMap.find(authcodeKey);
    if (code == settingsMap.end())
        throw std::out_of_range("invalid map<K, T> key");
    if (!isUtf8(code->second))
        throw std::invalid_argument("the auth code is not valid UTF-8; the old code is kept");
    protectSettingsDirectory(settings);
    const QVariant previous = settings.value(authcodeKey);
    settings.setValue(authcodeKey, QString::fromStdString(code->second));
    settings.sync();
    protectSettingsFile(settings);
    if (settings.status() != QSettings::NoError) {
        // Not stored: this process keeps using the code it had.
        if (previous.isValid())
            settings.setValue(authcodeKey, previous);
        else
            settings.remove(authcodeKey);
        throw std::runtime_error("the settings could not be stored");
    }
}

void ConfigRpcServer::runThrift()
{
    startRPC();
    emit workFinished();
}

void startConfigServer()
{
    startServerThread(new ConfigRpcServer);
}
