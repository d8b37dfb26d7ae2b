// What the servers do when their port is taken. Each case runs in a child
// process of its own, in a network namespace of its own, with its own event
// loop, so that servers that keep serving never meet the next case.
#include "ConfigServer.h"
#include "NetworkNamespace.h"
#include "ServiceTestSupport.h"
#include "WiaManagerServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

using namespace servicetest;

int reportFd = -1;

void report(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes.replace('\n', "\\n");
    bytes.append('\n');
    if (::write(reportFd, bytes.constData(), static_cast<size_t>(bytes.size())) < 0)
        ::_exit(90);
}

std::atomic<bool> serverFailed{false};

void forwardMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith("Start Server Failed"))
        serverFailed = true;
    report(message);
}

// A socket listening on address:port, as another program would hold it.
int takePort(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &in.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 4) != 0)
        ::_exit(91);
    return fd;
}

// Runs scenario in a child with its own network namespace, home and
// application; returns every line the child reported, its log lines first
// among them, and "exit <status>" of its event loop.
QStringList runInChild(const std::function<void(QCoreApplication&)>& scenario)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {"no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        reportFd = fds[1];
        if (!testsupport::enterPrivateNetwork())
            ::_exit(92);
        const std::string home = usePrivateHome();
        int argc = 1;
        char name[] = "server_port_child";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        nameApplication();
        qInstallMessageHandler(forwardMessage);
        scenario(app);
        QTimer::singleShot(15000, &app, [&app] {
            report("timed out");
            app.exit(3);
        });
        const int status = app.exec();
        report(QString("exit %1").arg(status));
        removePrivateHome(home);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<int>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QStringList lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lines << QString("child status %1").arg(status);
    return lines;
}

TEST(ServerPort, EachServerLogsItsStartOnceAfterItsHandlerIsBuilt)
{
    const QStringList lines = runInChild([](QCoreApplication& app) {
        startWiaServer(&app);
        startConfigServer();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&app, poll] {
            if (waitForPort("127.0.0.1", managerPort, 10) &&
                waitForPort("127.0.0.1", configPort, 10)) {
                poll->stop();
                app.exit(5);
            }
        });
        poll->start(20);
    });

    const std::string all = lines.join('|').toStdString();
    EXPECT_EQ(lines.filter("Start WiaRpcServer").size(), 1) << all;
    EXPECT_EQ(lines.filter("Start ConfigRpcServer").size(), 1) << all;
    EXPECT_TRUE(lines.filter("Start Server Failed").isEmpty()) << all;
    // No device manager is registered here: the handler says so, then serves.
    const int handlerBuilt = lines.indexOf("CreateWiaDeviceManager end -2147221164");
    ASSERT_GE(handlerBuilt, 0) << all;
    EXPECT_LT(handlerBuilt, lines.indexOf("Start WiaRpcServer")) << all;
    EXPECT_EQ(lines.back(), "exit 5") << all;
}

TEST(ServerPort, ManagerPortTakenEndsTheApplication)
{
    const QStringList lines = runInChild([](QCoreApplication& app) {
        takePort("0.0.0.0", managerPort);
        startWiaServer(&app);
    });

    const int start = lines.indexOf("Start WiaRpcServer");
    ASSERT_GE(start, 0) << lines.join('|').toStdString();
    const QStringList failed = lines.filter("Start Server Failed");
    ASSERT_EQ(failed.size(), 1) << lines.join('|').toStdString();
    EXPECT_TRUE(failed.front().startsWith("Start Server Failed Could not bind"))
        << failed.front().toStdString();
    EXPECT_GT(lines.indexOf(failed.front()), start);
    // The end of the Manager server quits the application with status 0.
    EXPECT_EQ(lines.back(), "exit 0");
}

TEST(ServerPort, ConfigPortTakenEndsOnlyTheConfigServer)
{
    const QStringList lines = runInChild([](QCoreApplication& app) {
        takePort("127.0.0.1", configPort);
        startWiaServer(&app);
        startConfigServer();
        // Once the Config server has failed, the Manager must still answer,
        // and nothing may have quit the application.
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&app, poll] {
            if (!serverFailed || !waitForPort("127.0.0.1", managerPort, 10))
                return;
            poll->stop();
            // Give a wrongly connected quit time to arrive.
            QTimer::singleShot(500, &app, [&app] {
                try {
                    std::vector<sane::wia::Device> devices;
                    (*connectManager())->ListDevice(devices, authWith(""));
                    report(QString("manager answered with %1 devices").arg(devices.size()));
                } catch (const std::exception& e) {
                    report(QString("manager failed: %1").arg(e.what()));
                }
                QTimer::singleShot(300, &app, [&app] { app.exit(7); });
            });
        });
        poll->start(20);
    });

    const std::string all = lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("Start ConfigRpcServer")) << all;
    EXPECT_TRUE(lines.contains("Start WiaRpcServer")) << all;
    const QStringList failed = lines.filter("Start Server Failed");
    ASSERT_EQ(failed.size(), 1) << all;
    EXPECT_TRUE(failed.front().startsWith("Start Server Failed Could not bind")) << all;
    EXPECT_TRUE(lines.contains("manager answered with 0 devices")) << all;
    // Our own exit, not a quit from the failed server.
    EXPECT_EQ(lines.back(), "exit 7") << all;
}

} // namespace
