// Test helpers of the cloud store: the two record servers behind one small interface so that the
// same cases run against both.
#pragma once

#include "PinloomSync/cloud/MemoryCloudService.h"
#include "PinloomSync/cloud/PostgresCloudService.h"
#include "PinloomSync/tests/CloudPostgresServer.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace pinloom::testing {

// One record server for one test, with devices signed in to its accounts.
class CloudBackend {
public:
    virtual ~CloudBackend() = default;
    // A device of `user` (a login for PostgreSQL) signed in to the account `account`.
    virtual std::shared_ptr<CloudService> device(const std::string& user, const std::string& account) = 0;
};

class MemoryBackend final : public CloudBackend {
public:
    explicit MemoryBackend(double retention)
        : server_(std::make_shared<MemoryCloudServer>(platform::Clock::shared(), retention)) {}
    std::shared_ptr<CloudService> device(const std::string& user, const std::string& account) override {
        return std::make_shared<MemoryCloudService>(server_, user + "/" + account);
    }
    MemoryCloudServer& server() { return *server_; }

private:
    std::shared_ptr<MemoryCloudServer> server_;
};

class PostgresBackend final : public CloudBackend {
public:
    explicit PostgresBackend(double retention) : retention_(retention) {}
    std::shared_ptr<CloudService> device(const std::string& user, const std::string& account) override {
        auto& server = PostgresTestServer::shared();
        server.makeRole(user);
        PostgresCloudOptions options;
        options.tombstoneRetentionSeconds = retention_;
        options.watchSettings = false;
        CloudAccountSettings settings{server.connectionString(user), account};
        options.settings = [settings] { return settings; };
        return std::make_shared<PostgresCloudService>(std::move(options));
    }

private:
    double retention_;
};

// A name no other test of this program uses, so tests on the shared server never meet.
inline std::string uniqueAccountName() {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string(info ? info->name() : "test") + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return name;
}

}  // namespace pinloom::testing
