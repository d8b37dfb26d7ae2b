/*
 * Test doubles for the sane::wia::ManagerIf and config::ConfigIf handlers. Tests fill the public
 * fields to choose replies. Each override records its call under a mutex, then runs failure if one
 * is set, and only then copies the reply into the result. A call that throws is therefore still
 * counted with its arguments, and its result is left untouched. The accessors copy under the same
 * lock, so tests can read them while server threads call in.
 */
#pragma once
// Handlers of both services whose answers and failures a test chooses; they
// record the arguments of the last call.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Config.h"
#include "Manager.h"

namespace rpctest {

using Settings = std::map<std::string, std::string>;

class FakeManager : public sane::wia::ManagerIf {
public:
    // One record per call; fields the method does not take stay default-constructed.
    struct Call {
        std::string method;
        sane::wia::Auth auth;
        std::string deviceId;
        sane::wia::DeviceProperty property;
        sane::wia::Device device;
    };

    std::vector<sane::wia::Device> devices;
    std::string image;
    // When set, every method calls it first (to throw).
    std::function<void()> failure;

    void ListDevice(std::vector<sane::wia::Device>& result, const sane::wia::Auth& auth) override
    {
        record({"ListDevice", auth, {}, {}, {}});
        result = devices;
    }

    void SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                           const sane::wia::DeviceProperty& property) override
    {
        record({"SetDeviceProperty", auth, deviceId, property, {}});
    }

    void FetchImage(std::string& result, const sane::wia::Auth& auth,
                    const sane::wia::Device& device) override
    {
        record({"FetchImage", auth, {}, {}, device});
        result = image;
    }

    Call lastCall() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

    int calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    // The lock is released before failure runs, so a failure that throws or blocks does not hold
    // the mutex.
    void record(Call call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_ = std::move(call);
            ++calls_;
        }
        if (failure)
            failure();
    }

    mutable std::mutex mutex_;
    Call last_;
    int calls_ = 0;
};

class FakeConfig : public config::ConfigIf {
public:
    Settings settings;
    Settings info;
    std::function<void()> failure;

    // GetAll and Info record an empty map, so lastSettings shows SetAll's argument only while
    // SetAll was the last call.
    void GetAll(Settings& result) override
    {
        record({});
        result = settings;
    }

    void Info(Settings& result) override
    {
        record({});
        result = info;
    }

    void SetAll(const Settings& given) override { record(given); }

    Settings lastSettings() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastSettings_;
    }

    int calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void record(const Settings& given)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastSettings_ = given;
            ++calls_;
        }
        if (failure)
            failure();
    }

    mutable std::mutex mutex_;
    Settings lastSettings_;
    int calls_ = 0;
};

} // namespace rpctest
