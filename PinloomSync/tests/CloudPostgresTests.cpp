// What only the PostgreSQL server shows: the account settings, and that the rows of one login are out
// of reach of another even through plain SQL.
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomSync/cloud/CloudEncoding.h"
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/tests/CloudTestSupport.h"
#include "platform/UserDefaults.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace pinloom;
using namespace pinloom::testing;
using Case = CloudDictionaryError::Case;

namespace {

class CloudPostgres : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        ::unsetenv(CloudAccountSettings::connectionStringVariable);
    }
    void requireServer() {
        if (!PostgresTestServer::shared().running())
            GTEST_SKIP() << "no private PostgreSQL server: " << PostgresTestServer::shared().failure();
    }
    static std::unique_ptr<CloudKitDatabase> storeOn(CloudAccountSettings settings) {
        PostgresCloudOptions options;
        options.watchSettings = false;
        options.settings = [settings] { return settings; };
        return std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom",
                                                  std::make_shared<PostgresCloudService>(std::move(options)));
    }
};

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CloudDictionaryError& e) {
        return std::string("dictionary:") + e.what();
    } catch (const CloudServiceError& e) {
        return std::string("server:") + e.what();
    }
    return "none";
}

// Runs `sql` as `role` and gives the first value, or the error text.
std::string asRole(const std::string& role, const std::string& sql, const std::vector<std::string>& params = {}) {
    PGconn* conn = PQconnectdb(PostgresTestServer::shared().connectionString(role).c_str());
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r =
        PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    std::string out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    else if (PQresultStatus(r) == PGRES_COMMAND_OK) out = std::string("ok ") + PQcmdTuples(r);
    else out = std::string("error ") + PQresultErrorField(r, PG_DIAG_SQLSTATE);
    PQclear(r);
    PQfinish(conn);
    return out;
}

}  // namespace

TEST_F(CloudPostgres, theSettingsDecideTheAccount) {
    // Nothing configured: this installation cannot use the cloud at all.
    auto settings = CloudAccountSettings::read();
    EXPECT_EQ(settings, CloudAccountSettings{});
    EXPECT_EQ(failureOf([&] { storeOn(settings)->currentAccount(); }),
              std::string("dictionary:") + CloudDictionaryError::description(Case::missingEntitlement));
    // A server without an account name: signed out.
    platform::UserDefaults::standard().setString(CloudAccountSettings::connectionStringKey,
                                                 "host=/nonexistent dbname=x");
    settings = CloudAccountSettings::read();
    EXPECT_EQ(failureOf([&] { storeOn(settings)->currentAccount(); }),
              std::string("dictionary:") + CloudDictionaryError::description(Case::noAccount));
    // The environment overrides the setting.
    ::setenv(CloudAccountSettings::connectionStringVariable, "host=/elsewhere", 1);
    EXPECT_EQ(CloudAccountSettings::read().connectionString, "host=/elsewhere");
    ::unsetenv(CloudAccountSettings::connectionStringVariable);
}

TEST_F(CloudPostgres, aPasswordInTheSettingIsRefusedAndNeverRepeated) {
    EXPECT_TRUE(CloudAccountSettings::holdsPassword("host=/tmp password=hunter2"));
    EXPECT_TRUE(CloudAccountSettings::holdsPassword("postgresql://me:hunter2@localhost/db"));
    EXPECT_FALSE(CloudAccountSettings::holdsPassword("host=/run/postgresql dbname=pinloom"));
    auto outcome = failureOf([&] { storeOn({"host=/tmp dbname=x password=hunter2", "me"})->currentAccount(); });
    EXPECT_NE(outcome.find("password"), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find("hunter2"), std::string::npos) << outcome;
    // An unreachable server is a server error that names no part of the connection string.
    outcome = failureOf([&] { storeOn({"host=/nonexistent-pinloom dbname=secretdb", "me"})->currentAccount(); });
    EXPECT_EQ(outcome.rfind("server:", 0), 0u) << outcome;
    EXPECT_EQ(outcome.find("secretdb"), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find("nonexistent-pinloom"), std::string::npos) << outcome;
}

TEST_F(CloudPostgres, changingTheAccountSettingsPostsTheAccountChangedNotice) {
    CloudAccountSettingsWatcher watcher;
    NoticeCounter notices{std::string(kCloudAccountChangedNotification)};
    auto defaults = platform::UserDefaults::standard();
    defaults.setString("SomethingElse", "1");
    defaults.setString(CloudAccountSettings::accountNameKey, "work");
    ASSERT_TRUE(notices.waitFor(1));
    defaults.setString(CloudAccountSettings::connectionStringKey, "host=/run/postgresql");
    ASSERT_TRUE(notices.waitFor(2));
    // Another key alone changes no account.
    defaults.setString("SomethingElse", "2");
    defaults.setString(CloudAccountSettings::accountNameKey, "home");
    ASSERT_TRUE(notices.waitFor(3));
    EXPECT_EQ(notices.count(), 3);
}

TEST_F(CloudPostgres, PostgresRowsAreOutOfReachOfAnotherLogin) {
    requireServer();
    PostgresBackend backend(86400);
    auto accountName = uniqueAccountName();
    auto alice = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom", backend.device("alice", accountName));
    auto account = alice->currentAccount();
    try {
        alice->revision(account);
    } catch (const CloudDictionaryError&) {}
    CloudDictionaryWrite w;
    w.id = platform::Uuid::random();
    w.words = {SyncableUserWord("mi", "秘", 3)};
    alice->commit(w, std::nullopt, account);
    PostgresTestServer::shared().makeRole("mallory");

    const std::string count = "SELECT count(*) FROM pinloom_cloud_records WHERE account = $1";
    EXPECT_EQ(asRole("alice", count, {accountName}), "3");  // the word, the state and the receipt
    EXPECT_EQ(asRole("mallory", count, {accountName}), "0");
    EXPECT_EQ(asRole("mallory", "UPDATE pinloom_cloud_records SET fields = '{}' WHERE account = $1", {accountName}),
              "ok 0");
    EXPECT_EQ(asRole("mallory", "DELETE FROM pinloom_cloud_records WHERE account = $1", {accountName}), "ok 0");
    // Rows cannot be written in another's name, nor the rules loosened.
    EXPECT_EQ(asRole("mallory",
                     "INSERT INTO pinloom_cloud_records (owner, account, zone, name, type, fields, seq) "
                     "VALUES ('alice', $1, 'PinloomUserDictZone', 'uw_x', 'UserWord', '{}', 1)",
                     {accountName}),
              "error 42501");
    EXPECT_EQ(asRole("mallory", "ALTER TABLE pinloom_cloud_records DISABLE ROW LEVEL SECURITY"), "error 42501");
    EXPECT_EQ(asRole("alice", "ALTER TABLE pinloom_cloud_records NO FORCE ROW LEVEL SECURITY"), "error 42501");
    EXPECT_EQ(asRole("alice", count, {accountName}), "3");
}

// The change notices of an account travel on a channel whose name only its login can read: another
// login can neither look it up nor post a notice that the account's devices act on, even knowing
// the role and the account's name.
TEST_F(CloudPostgres, anotherLoginCanNeitherHearNorFakeTheAccountsNotices) {
    requireServer();
    PostgresBackend backend(86400);
    const auto accountName = uniqueAccountName();
    auto writerService = backend.device("alice", accountName);
    auto writer = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom", writerService);
    auto listener = backend.device("alice", accountName);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CloudPush> pushes;
    listener->setPushHandler([&](const CloudPush& push) {
        std::lock_guard lock(mutex);
        pushes.push_back(push);
        arrived.notify_all();
    });
    const auto account = writer->currentAccount();
    try {
        writer->revision(account);  // makes the zone
    } catch (const CloudDictionaryError&) {}
    auto revision = writer->revision(account);  // saves the subscription
    bool listening = false;
    for (int i = 0; !listening && i < 30; ++i) {
        CloudDictionaryWrite w;
        w.id = platform::Uuid::random();
        w.words = {SyncableUserWord("w" + std::to_string(i), "字", 1)};
        revision = writer->commit(w, revision, account);
        std::unique_lock lock(mutex);
        listening = arrived.wait_for(lock, std::chrono::milliseconds(300), [&] { return !pushes.empty(); });
    }
    ASSERT_TRUE(listening);

    PostgresTestServer::shared().makeRole("mallory");
    EXPECT_EQ(asRole("mallory", "SELECT count(*) FROM pinloom_cloud_channels"), "0");
    EXPECT_EQ(asRole("alice", "SELECT count(*) FROM pinloom_cloud_channels WHERE account = $1", {accountName}), "1");
    const auto derived = cloud::sha256("alice" + std::string(1, '\0') + accountName);
    const std::string forged = R"({"subscriptionID":"forged","zone":"PinloomUserDictZone"})";
    EXPECT_EQ(
        asRole("mallory", "SELECT pg_notify($1, $2)::text", {"pinloom_" + cloud::hex(derived.data(), 20), forged}), "");
    // A marker after the forgeries: once it arrives, a forged notice would have arrived too.
    const auto channel =
        asRole("alice", "SELECT channel FROM pinloom_cloud_channels WHERE account = $1", {accountName});
    ASSERT_TRUE(channel.starts_with("pinloom_")) << channel;
    EXPECT_EQ(asRole("alice", "SELECT pg_notify($1, $2)::text",
                     {channel, R"({"subscriptionID":"marker","zone":"PinloomUserDictZone"})"}),
              "");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, kPatience, [&] { return pushes.back().subscriptionID == "marker"; }));
    for (const auto& push : pushes) EXPECT_NE(push.subscriptionID, "forged");
    lock.unlock();
    listener->setPushHandler({});
}
