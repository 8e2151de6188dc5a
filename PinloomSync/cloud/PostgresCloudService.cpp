/*
 * Keeps cloud records in PostgreSQL tables and answers the CloudService calls with SQL. A call
 * locks the one shared connection, rereads the settings through open(), reconnects if they
 * changed, and then works through a short-lived Session that turns SQL failures into
 * CloudServiceError. Record writes and deletions draw numbers from one database sequence; such a
 * number serves both as a record's change tag and as its place in the change feed. Methods that
 * write records or read changes first take the zone's row lock, so these numbers become visible in
 * order within a zone. A save also posts database notices, which a separate thread with its own
 * connection turns into calls of the push handler.
 */
#include "PinloomSync/cloud/PostgresCloudService.h"

#include "PinloomSync/cloud/CloudEncoding.h"
#include "platform/Log.h"

#include <atomic>
#include <libpq-fe.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <thread>

namespace pinloom {

namespace {

const platform::Logger kLog("cloud");

// Frees a result when its owner goes out of scope. Pointers from PQgetvalue point into the result,
// so the callers copy the text before that happens.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;
// A connection that failed to open still has to go through PQfinish, which is why connect() wraps
// the pointer before it looks at the status.
struct ConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

// Only the first line of the server's message, and of a failed connection only the reason, so that
// no part of the connection string (host, socket, database) reaches a notice or a log.
std::string firstLine(const char* message) {
    // A null message becomes an empty one. For example "connection to server on socket X failed:
    // timeout expired" followed by more lines ends as "timeout expired": the text is cut at the
    // first line break, then everything up to and including the last "failed: " (8 characters)
    // goes.
    std::string text = message ? message : "";
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    if (auto reason = text.rfind("failed: "); reason != std::string::npos) text.erase(0, reason + 8);
    return text;
}

// Writes compact JSON on one line. Bytes that are not valid UTF-8 are replaced, since the
// library's default for them is to throw.
std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Can be run again over an existing schema, but only inside a transaction, because the advisory
// lock on its first line lasts until the transaction ends. Inserts elsewhere leave out the owner
// column and rely on its current_user default. The grants to PUBLIC open the tables to all logins,
// and the row policies then narrow each login to its own rows; FORCE applies them to the table
// owner too. Superusers bypass policies, so the owner = current_user conditions in the queries
// still matter.
const char* kSchema = R"SQL(
SELECT pg_advisory_xact_lock(7402316001);
CREATE SEQUENCE IF NOT EXISTS pinloom_cloud_changes;
CREATE TABLE IF NOT EXISTS pinloom_cloud_zones (
    owner name NOT NULL DEFAULT current_user,
    account text NOT NULL,
    zone text NOT NULL,
    incarnation bigint NOT NULL,
    atomic boolean NOT NULL DEFAULT true,
    horizon bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (owner, account, zone));
CREATE TABLE IF NOT EXISTS pinloom_cloud_records (
    owner name NOT NULL DEFAULT current_user,
    account text NOT NULL,
    zone text NOT NULL,
    name text NOT NULL,
    type text NOT NULL,
    fields text NOT NULL,
    seq bigint NOT NULL,
    deleted boolean NOT NULL DEFAULT false,
    deleted_at timestamptz,
    PRIMARY KEY (owner, account, zone, name));
CREATE INDEX IF NOT EXISTS pinloom_cloud_records_by_change ON pinloom_cloud_records (owner, account, zone, seq);
CREATE INDEX IF NOT EXISTS pinloom_cloud_tombstones ON pinloom_cloud_records (owner, account, zone, deleted_at) WHERE deleted;
CREATE TABLE IF NOT EXISTS pinloom_cloud_subscriptions (
    owner name NOT NULL DEFAULT current_user,
    account text NOT NULL,
    zone text NOT NULL,
    id text NOT NULL,
    type text NOT NULL,
    PRIMARY KEY (owner, account, zone, id));
CREATE TABLE IF NOT EXISTS pinloom_cloud_channels (
    owner name NOT NULL DEFAULT current_user,
    account text NOT NULL,
    channel text NOT NULL,
    PRIMARY KEY (owner, account));
ALTER TABLE pinloom_cloud_zones ENABLE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_zones FORCE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_records ENABLE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_records FORCE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_subscriptions ENABLE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_subscriptions FORCE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_channels ENABLE ROW LEVEL SECURITY;
ALTER TABLE pinloom_cloud_channels FORCE ROW LEVEL SECURITY;
DO $$
DECLARE t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['pinloom_cloud_zones', 'pinloom_cloud_records', 'pinloom_cloud_subscriptions',
                             'pinloom_cloud_channels'] LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_policies WHERE tablename = t AND policyname = 'pinloom_own_rows') THEN
            EXECUTE format('CREATE POLICY pinloom_own_rows ON %I USING (owner = current_user) WITH CHECK (owner = current_user)', t);
        END IF;
    END LOOP;
END $$;
GRANT SELECT, INSERT, UPDATE, DELETE ON pinloom_cloud_zones, pinloom_cloud_records, pinloom_cloud_subscriptions,
    pinloom_cloud_channels TO PUBLIC;
GRANT USAGE ON SEQUENCE pinloom_cloud_changes TO PUBLIC;
)SQL";

// Borrows a connection and owns nothing, so it is cheap to return by value but must not outlive
// the connection.
class Session {
public:
    explicit Session(PGconn* c) : conn_(c) {}

    // Sends one statement with its values apart from the SQL text. The values travel as text with
    // no declared type, so the queries cast where the server needs a number, a boolean or JSON.
    // The pointer array refers to the strings in params, which stay alive until the call returns.
    Result exec(const char* sql, const std::vector<std::string>& params = {}) {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p.c_str());
        Result r(
            PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
        // libpq gives a null result when it could not send the command or ran out of memory; that
        // counts as a fatal error.
        auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
        throw failure(r.get());
    }
    // Runs constant text that may hold several statements (no values in it).
    void script(const char* sql) {
        // PQexec stops at the first failing statement and returns the last result it got, so
        // checking this one result covers the whole text.
        Result r(PQexec(conn_, sql));
        auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw failure(r.get());
    }
    // Builds the error and leaves throwing to the caller. The connection is checked first, because
    // a lost one may leave no result and no SQLSTATE to go by.
    CloudServiceError failure(PGresult* r) {
        if (PQstatus(conn_) != CONNECTION_OK)
            return {CloudErrorCode::networkFailure,
                    "the cloud server connection was lost: " + firstLine(PQerrorMessage(conn_))};
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        std::string message = firstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        // 57014 is the state of a cancelled statement, which is how a passed statement_timeout
        // shows up; states that begin with 08 are connection exceptions.
        if (state && (std::string_view(state) == "57014" || std::string_view(state).substr(0, 2) == "08"))
            return {CloudErrorCode::serviceUnavailable, "the cloud server did not answer in time: " + message};
        // 42501 means insufficient privilege, for instance a missing right on a table or a row
        // that a policy refuses.
        if (state && std::string_view(state) == "42501")
            return {CloudErrorCode::notAuthenticated, "the cloud server refused access: " + message};
        return {CloudErrorCode::internalError, "the cloud server failed: " + message};
    }

private:
    PGconn* conn_;
};

// Opens a new connection or throws networkFailure; it never returns a null or failed one. The
// timeout is raised to at least 1 second, since libpq takes 0 as waiting without limit.
Connection connect(const std::string& connectionString, int timeoutSeconds, int statementTimeoutMs) {
    std::string timeout = std::to_string(std::max(timeoutSeconds, 1));
    // These limits are set as the session starts, so they cover every later statement on the
    // connection, including those that create the schema.
    std::string options = "-c statement_timeout=" + std::to_string(statementTimeoutMs) +
                          " -c lock_timeout=" + std::to_string(statementTimeoutMs) + " -c client_min_messages=warning";
    // Keep-alives and the TCP user timeout bound a wait on a server that went away mid-answer; a
    // Unix socket ignores them.
    std::string userTimeout = std::to_string(std::max(statementTimeoutMs, 1000) + 5000);
    // The two arrays are read in parallel and both end with nullptr, so an entry added to one
    // needs its partner at the same place in the other.
    const char* keys[] = {
        "dbname",          "connect_timeout",     "options",          "application_name", "keepalives",
        "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout", nullptr};
    const char* values[] = {connectionString.c_str(), timeout.c_str(), options.c_str(), "pinloom", "1", "10", "5", "3",
                            userTimeout.c_str(),      nullptr};
    // The final 1 lets libpq expand the dbname entry as a whole connection string. Later entries
    // override what that string sets, so dbname has to stay first for the timeouts and options to
    // hold.
    Connection conn(PQconnectdbParams(keys, values, 1));
    if (!conn) throw CloudServiceError(CloudErrorCode::networkFailure, "could not reach the cloud server");
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw CloudServiceError(CloudErrorCode::networkFailure,
                                "could not reach the cloud server: " + firstLine(PQerrorMessage(conn.get())));
    return conn;
}

// to_regclass yields NULL for a missing name where a plain cast would raise an error. When all the
// names are found, createSchema is skipped, so a login without the right to create tables can work
// on a schema prepared for it.
bool schemaPresent(Session& s) {
    auto r = s.exec(
        "SELECT to_regclass('pinloom_cloud_records') IS NOT NULL AND to_regclass('pinloom_cloud_zones') IS NOT NULL "
        "AND to_regclass('pinloom_cloud_subscriptions') IS NOT NULL AND to_regclass('pinloom_cloud_changes') IS NOT "
        "NULL "
        "AND to_regclass('pinloom_cloud_tombstones') IS NOT NULL AND to_regclass('pinloom_cloud_channels') IS NOT "
        "NULL");
    return std::string_view(PQgetvalue(r.get(), 0, 0)) == "t";
}

// Two connections may both find the schema missing. The second then waits at the advisory lock
// until the first commits, and its IF NOT EXISTS statements find everything in place.
void createSchema(Session& s) {
    s.script("BEGIN");
    try {
        s.script(kSchema);
        s.script("COMMIT");
    } catch (...) {
        // A failing ROLLBACK, as on a lost connection, is swallowed so that the caller sees the
        // first error and not this one.
        try {
            s.script("ROLLBACK");
        } catch (...) {}
        throw;
    }
}

// The channel of the account's change notices: a random name made by the server on first use and
// kept in a row that only this login can read, so another login can neither listen to the notices
// nor post one in the account's name. PostgreSQL itself restricts neither LISTEN nor NOTIFY.
std::string channelFor(Session& s, const std::string& account) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // When another connection makes the row at the same moment, this statement sees neither
        // its own insert nor the other's row; the second attempt reads it.
        auto r = s.exec(
            "WITH made AS (INSERT INTO pinloom_cloud_channels (account, channel) "
            "VALUES ($1, 'pinloom_' || replace(gen_random_uuid()::text, '-', '')) "
            "ON CONFLICT (owner, account) DO NOTHING RETURNING channel) "
            "SELECT channel FROM made UNION ALL "
            "SELECT channel FROM pinloom_cloud_channels WHERE owner = current_user AND account = $1 LIMIT 1",
            {account});
        // The name is copied into a string before the result is freed. At PostgreSQL's default
        // isolation each statement sees rows committed before it began, so the second attempt also
        // works inside the transaction of modifyRecords.
        if (PQntuples(r.get()) > 0) return PQgetvalue(r.get(), 0, 0);
    }
    throw CloudServiceError(CloudErrorCode::internalError, "the cloud server kept no notice channel for the account");
}

// A zone that was removed and one that never existed give the same answer here.
CloudServiceError zoneNotFound() { return {CloudErrorCode::zoneNotFound, "no such zone"}; }

}  // namespace

// Two locks split the state: mutex covers conn, connectedTo and role, and pushMutex covers
// pushHandler. The listener thread takes only pushMutex and keeps its own connection, so waiting
// for notices does not hold up calls. The options are set before the thread starts and are then
// read from both sides, so options.settings has to allow calls from two threads at once.
struct PostgresCloudService::Impl {
    PostgresCloudOptions options;
    std::mutex mutex;  // one call at a time on the connection
    Connection conn;
    // This and role describe conn and mean nothing while conn is null.
    std::string connectedTo;
    std::string role;
    std::unique_ptr<CloudAccountSettingsWatcher> watcher;

    std::mutex pushMutex;
    std::function<void(const CloudPush&)> pushHandler;
    // Written by setPushHandler and polled by the listener thread, hence atomic.
    std::atomic<bool> stopListening{false};
    std::thread listener;

    // The configured account and an open connection to its server.
    struct Context {
        // Valid only while the caller holds mutex, as another call could replace the connection
        // underneath it.
        Session session;
        std::string account;
    };

    // The caller must hold mutex. The settings are read afresh on every call, so a new account or
    // server takes effect at the next call. Both settings are checked before anything is
    // connected.
    Context open() {
        auto settings = options.settings();
        if (!settings.connectionString)
            throw CloudServiceError(CloudErrorCode::notAuthenticated, "no cloud server is configured");
        if (!settings.accountName)
            throw CloudServiceError(CloudErrorCode::notAuthenticated, "no cloud account is configured");
        return {session(*settings.connectionString), *settings.accountName};
    }

    // Returns a session on the kept connection and opens a new one when there is none, the string
    // changed or the old one is known to be broken. The caller must hold mutex.
    Session session(const std::string& connectionString) {
        if (CloudAccountSettings::holdsPassword(connectionString))
            throw CloudServiceError(
                CloudErrorCode::notAuthenticated,
                "the cloud connection setting holds a password; use peer authentication or a password file");
        // PQstatus reports only what libpq has already noticed and does not ask the server. A
        // connection that died while idle therefore fails one call, and the call after that
        // reconnects.
        if (conn && (connectedTo != connectionString || PQstatus(conn.get()) != CONNECTION_OK)) conn.reset();
        if (!conn) {
            // The new connection is kept only after the schema check and the role query have
            // worked. If either throws, conn stays null and the next call starts again from the
            // beginning.
            auto fresh = connect(connectionString, options.connectTimeoutSeconds, options.statementTimeoutMilliseconds);
            Session s(fresh.get());
            if (!schemaPresent(s)) createSchema(s);
            auto r = s.exec("SELECT current_user");
            role = PQgetvalue(r.get(), 0, 0);
            conn = std::move(fresh);
            connectedTo = connectionString;
        }
        return Session(conn.get());
    }

    // Runs `body` inside one transaction, rolled back when it throws or asks for it.
    template <typename F>
    auto transaction(Session& s, F&& body) {
        // The body returns a pair: the value to hand back and whether to commit. With false the
        // changes are undone but the value is still returned, which is how modifyRecords reports a
        // failed batch without an exception. BEGIN stands outside the try because there is nothing
        // to roll back if it fails.
        s.script("BEGIN");
        try {
            auto result = body();
            if (result.second) s.script("COMMIT");
            else s.script("ROLLBACK");
            return std::move(result.first);
        } catch (...) {
            // The body's own error is the one worth reporting, so a ROLLBACK that fails as well is
            // ignored.
            try {
                s.script("ROLLBACK");
            } catch (...) {}
            throw;
        }
    }

    // Locks the zone row and drops tombstones past the retention window; (incarnation, horizon, atomic).
    std::tuple<int64_t, int64_t, bool> lockZone(Session& s, const std::string& account, const std::string& zone) {
        // Needs an open transaction, since the row lock lasts until its end. The UPDATE rewrites
        // the zone row even when nothing was dropped, and that is what takes the lock. GREATEST
        // skips NULL, so the horizon then stays as it is; with horizon 40 and dropped tombstones
        // 42 and 45 it becomes 45. As numbers are drawn and committed under this lock, a reader
        // cannot see 51 while 50 of the same zone is still uncommitted.
        auto r = s.exec(
            "WITH gone AS (DELETE FROM pinloom_cloud_records WHERE owner = current_user AND account = $1 AND zone = $2 "
            "AND deleted AND deleted_at <= now() - make_interval(secs => $3::double precision) RETURNING seq) "
            "UPDATE pinloom_cloud_zones SET horizon = GREATEST(horizon, (SELECT max(seq) FROM gone)) "
            "WHERE owner = current_user AND account = $1 AND zone = $2 RETURNING incarnation, horizon, atomic",
            {account, zone, std::to_string(options.tombstoneRetentionSeconds)});
        // No row came back, so the zone is absent. The throw makes the surrounding transaction
        // roll back.
        if (PQntuples(r.get()) != 1) throw zoneNotFound();
        return {std::stoll(PQgetvalue(r.get(), 0, 0)), std::stoll(PQgetvalue(r.get(), 0, 1)),
                std::string_view(PQgetvalue(r.get(), 0, 2)) == "t"};
    }

    void listen();
};

// No connection is opened here; the first call that needs one does it.
PostgresCloudService::PostgresCloudService(PostgresCloudOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.watchSettings) impl_->watcher = std::make_unique<CloudAccountSettingsWatcher>();
}

// The listener thread works on a bare pointer to impl_, so it has to be joined before impl_ is
// destroyed.
PostgresCloudService::~PostgresCloudService() { setPushHandler({}); }

// Creates the schema ahead of use on a connection of its own, which closes on return. With an
// ownerRole the session first switches to that role, because PostgreSQL gives new tables to the
// current role; the login must be allowed to take it on. With an empty one the login itself
// becomes the owner.
void PostgresCloudService::prepareSchema(const std::string& connectionString, const std::string& ownerRole) {
    auto conn = connect(connectionString, 5, 15000);
    Session s(conn.get());
    if (!ownerRole.empty()) {
        // SET ROLE cannot take its name as a parameter, so the name is quoted as an identifier.
        // libpq returns null if it cannot do that, for instance for text that is invalid in the
        // connection's encoding.
        char* quoted = PQescapeIdentifier(conn.get(), ownerRole.c_str(), ownerRole.size());
        if (!quoted) throw CloudServiceError(CloudErrorCode::invalidArguments, "the owner role cannot be named");
        std::string sql = std::string("SET ROLE ") + quoted;
        PQfreemem(quoted);
        s.script(sql.c_str());
    }
    if (!schemaPresent(s)) createSchema(s);
}

// Ignores the container and looks only at whether a server is configured, without contacting it.
bool PostgresCloudService::hasEntitlement(const std::string&) {
    return impl_->options.settings().connectionString.has_value();
}

// Checks the settings itself instead of calling open(), so that missing ones become a status and
// not an exception. A server that cannot be reached still throws.
CloudAccountStatus PostgresCloudService::accountStatus() {
    auto settings = impl_->options.settings();
    if (!settings.connectionString) return CloudAccountStatus::couldNotDetermine;
    if (!settings.accountName) return CloudAccountStatus::noAccount;
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->session(*settings.connectionString);
    // A reused connection can look healthy after the server has gone, so one round trip is made
    // before the account is called available.
    s.exec("SELECT 1");
    return CloudAccountStatus::available;
}

std::string PostgresCloudService::fetchUserRecordName() {
    std::lock_guard lock(impl_->mutex);
    // open() has to come first, since role is read from the server when the connection is made.
    // Role "app" with account "work" gives "app/work", so equal account names under two logins
    // stay apart, as their rows do.
    auto c = impl_->open();
    return impl_->role + "/" + c.account;
}

std::vector<std::pair<CloudRecordID, CloudRecordResult>> PostgresCloudService::fetchRecords(
    const std::vector<CloudRecordID>& ids) {
    std::lock_guard lock(impl_->mutex);
    auto c = impl_->open();
    // Grouping by zone allows one query per zone. A missing zone fails the whole call, while a
    // missing record becomes an error for that record alone.
    std::map<std::string, std::vector<std::string>> namesByZone;
    for (const auto& id : ids) namesByZone[id.zoneName].push_back(id.recordName);
    std::map<CloudRecordID, CloudRecord> found;
    for (const auto& [zone, names] : namesByZone) {
        auto z = c.session.exec(
            "SELECT 1 FROM pinloom_cloud_zones WHERE owner = current_user AND account = $1 AND zone = $2",
            {c.account, zone});
        if (PQntuples(z.get()) == 0) throw zoneNotFound();
        // The names go in as one JSON array, so the statement text and its number of parameters
        // stay the same for any number of records.
        auto r = c.session.exec(
            "SELECT name, type, fields, seq FROM pinloom_cloud_records WHERE owner = current_user AND account = $1 "
            "AND zone = $2 AND NOT deleted AND name IN (SELECT jsonb_array_elements_text($3::jsonb))",
            {c.account, zone, jsonText(names)});
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            CloudRecord record;
            record.recordID = {PQgetvalue(r.get(), i, 0), zone};
            record.recordType = PQgetvalue(r.get(), i, 1);
            record.fields = cloud::fieldsFromJson(PQgetvalue(r.get(), i, 2));
            record.changeTag = PQgetvalue(r.get(), i, 3);
            found.emplace(record.recordID, std::move(record));
        }
    }
    std::vector<std::pair<CloudRecordID, CloudRecordResult>> out;
    // Walks the request and not the rows, so the answer keeps the order of ids and an id asked for
    // twice is answered twice.
    for (const auto& id : ids) {
        auto it = found.find(id);
        if (it == found.end()) out.emplace_back(id, CloudServiceError(CloudErrorCode::unknownItem, "no such record"));
        else out.emplace_back(id, it->second);
    }
    return out;
}

CloudZone PostgresCloudService::fetchZone(const std::string& zoneName) {
    std::lock_guard lock(impl_->mutex);
    auto c = impl_->open();
    // A plain read without the zone lock; it drops no tombstones.
    auto r = c.session.exec(
        "SELECT atomic FROM pinloom_cloud_zones WHERE owner = current_user AND account = $1 AND zone = $2",
        {c.account, zoneName});
    if (PQntuples(r.get()) == 0) throw zoneNotFound();
    return CloudZone{zoneName, std::string_view(PQgetvalue(r.get(), 0, 0)) == "t"};
}

void PostgresCloudService::saveZone(const CloudZone& zone) {
    std::lock_guard lock(impl_->mutex);
    auto c = impl_->open();
    // Saving a zone that exists changes nothing: it keeps its incarnation, so change tokens stay
    // valid, and its atomic flag. A zone row made anew draws a fresh incarnation, and tokens from
    // an earlier one are then refused.
    c.session.exec(
        "INSERT INTO pinloom_cloud_zones (account, zone, incarnation, atomic) "
        "VALUES ($1, $2, nextval('pinloom_cloud_changes'), $3::boolean) ON CONFLICT (owner, account, zone) DO NOTHING",
        {c.account, zone.zoneName, zone.supportsAtomicChanges ? "true" : "false"});
}

void PostgresCloudService::saveSubscription(const CloudZoneSubscription& subscription) {
    std::lock_guard lock(impl_->mutex);
    auto c = impl_->open();
    impl_->transaction(c.session, [&] {
        // Called for its check and its lock: it throws zoneNotFound when the zone is missing and
        // holds the row until the subscription is written.
        impl_->lockZone(c.session, c.account, subscription.zoneName);
        c.session.exec(
            "INSERT INTO pinloom_cloud_subscriptions (account, zone, id, type) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (owner, account, zone, id) DO UPDATE SET type = EXCLUDED.type",
            {c.account, subscription.zoneName, subscription.subscriptionID, subscription.recordType});
        // The 0 only fills the value that transaction() expects and is not used.
        return std::pair(0, true);
    });
}

CloudZoneChanges PostgresCloudService::recordZoneChanges(const std::string& zoneName,
                                                         const std::optional<CloudChangeToken>& since,
                                                         int resultsLimit) {
    std::lock_guard lock(impl_->mutex);
    auto c = impl_->open();
    // A limit of 0 would return nothing, report more to come and leave the token where it was, so
    // a caller that loops on moreComing would never finish.
    int limit = std::max(resultsLimit, 1);
    return impl_->transaction(c.session, [&] {
        // Drops old tombstones before the token is judged, so the horizon compared below is
        // current.
        auto [incarnation, horizon, atomic] = impl_->lockZone(c.session, c.account, zoneName);
        (void)atomic;
        int64_t after = 0;
        if (since) {
            // A token below the horizon may have missed a deletion whose tombstone is gone. With
            // horizon 45 a token at 44 has expired, while one at 45 has already seen everything
            // that was dropped. A different incarnation means the zone was made anew since.
            if (since->incarnation != incarnation || since->sequence < horizon)
                throw CloudServiceError(CloudErrorCode::changeTokenExpired, "the change token has expired");
            after = since->sequence;
        }
        // Asks for one row beyond the limit to learn whether more follow. With a limit of 100 and
        // 101 rows, moreComing is set, the last row is left out, and the next call finds it
        // because its number is above the token.
        auto r = c.session.exec(
            "SELECT name, type, fields, seq, deleted FROM pinloom_cloud_records WHERE owner = current_user "
            "AND account = $1 AND zone = $2 AND seq > $3::bigint ORDER BY seq LIMIT $4::integer",
            {c.account, zoneName, std::to_string(after), std::to_string(limit + 1)});
        CloudZoneChanges changes;
        int rows = PQntuples(r.get());
        changes.moreComing = rows > limit;
        // Starting at the horizon keeps a first token usable. If a zone has no rows left and its
        // horizon is 45, the token says 45; a token of 0 would count as expired at the next call.
        int64_t last = std::max(after, horizon);
        for (int i = 0; i < std::min(rows, limit); ++i) {
            CloudRecordID id{PQgetvalue(r.get(), i, 0), zoneName};
            int64_t seq = std::stoll(PQgetvalue(r.get(), i, 3));
            last = std::max(last, seq);
            // Tombstones also appear in a first fetch without a token, so a caller can be told of
            // a deletion for a record it never had.
            if (std::string_view(PQgetvalue(r.get(), i, 4)) == "t") {
                changes.deletions.push_back(std::move(id));
                continue;
            }
            CloudRecord record;
            record.recordID = id;
            record.recordType = PQgetvalue(r.get(), i, 1);
            record.changeTag = PQgetvalue(r.get(), i, 3);
            // A record whose fields cannot be read is reported as an error under its own ID and
            // does not stop the page. Its number has already been counted in last, so the token
            // moves past it.
            try {
                record.fields = cloud::fieldsFromJson(PQgetvalue(r.get(), i, 2));
                changes.modifications.emplace_back(std::move(id), std::move(record));
            } catch (const CloudServiceError& e) {
                changes.modifications.emplace_back(std::move(id), e);
            }
        }
        changes.token = CloudChangeToken{incarnation, last};
        return std::pair(std::move(changes), true);
    });
}

CloudModifyResult PostgresCloudService::modifyRecords(const std::vector<CloudRecord>& saving,
                                                      const std::vector<CloudRecordID>& deleting,
                                                      CloudSavePolicy policy, bool atomically) {
    // Duplicates are refused before the connection is touched. PostgreSQL rejects an upsert that
    // hits the same row twice in one statement, and a record both saved and deleted would have no
    // clear outcome.
    std::set<CloudRecordID> touched;
    for (const auto& r : saving)
        if (!touched.insert(r.recordID).second)
            throw CloudServiceError(CloudErrorCode::invalidArguments, "a record is saved twice in one request");
    for (const auto& id : deleting)
        if (!touched.insert(id).second)
            throw CloudServiceError(CloudErrorCode::invalidArguments,
                                    "a record is saved or deleted twice in one request");

    std::lock_guard lock(impl_->mutex);
    auto c = impl_->open();
    // The set is sorted, so requests lock their zones in the same order. Two requests over zones A
    // and B then cannot each hold one zone row and wait for the other.
    std::set<std::string> zones;
    for (const auto& id : touched) zones.insert(id.zoneName);
    std::vector<std::string> notices;
    auto result = impl_->transaction(c.session, [&] {
        // Change tags of every touched record as the server holds them now, under the zones' locks.
        std::map<CloudRecordID, std::string> tags;
        for (const auto& zone : zones) {
            auto [incarnation, horizon, zoneAtomic] = impl_->lockZone(c.session, c.account, zone);
            (void)incarnation, (void)horizon;
            if (atomically && !zoneAtomic)
                throw CloudServiceError(CloudErrorCode::invalidArguments, "the zone has no atomic changes");
            // Covers saves and deletions together. Tombstones are left out of the query, so a
            // record without an entry in tags is either unknown or deleted.
            nlohmann::json names = nlohmann::json::array();
            for (const auto& id : touched)
                if (id.zoneName == zone) names.push_back(id.recordName);
            auto r = c.session.exec(
                "SELECT name, seq FROM pinloom_cloud_records WHERE owner = current_user AND account = $1 AND zone = $2 "
                "AND NOT deleted AND name IN (SELECT jsonb_array_elements_text($3::jsonb))",
                {c.account, zone, jsonText(names)});
            for (int i = 0; i < PQntuples(r.get()); ++i)
                tags[{PQgetvalue(r.get(), i, 0), zone}] = PQgetvalue(r.get(), i, 1);
        }
        std::vector<std::optional<CloudServiceError>> saveErrors, deleteErrors;
        bool failed = false;
        for (const auto& r : saving) {
            std::optional<CloudServiceError> e;
            auto it = tags.find(r.recordID);
            // Without a live record the save must carry no tag; with one, the tags must match. If
            // the server holds 57, a save with tag 52 or with none fails, and so does a save with
            // tag 52 for a deleted record. Under any other policy the save goes ahead unchecked.
            if (policy == CloudSavePolicy::ifServerRecordUnchanged &&
                (it == tags.end() ? !r.changeTag.empty() : it->second != r.changeTag))
                e = CloudServiceError(CloudErrorCode::serverRecordChanged, "the server record changed");
            failed |= e.has_value();
            saveErrors.push_back(std::move(e));
        }
        for (const auto& id : deleting) {
            std::optional<CloudServiceError> e;
            // A deletion carries no change tag, so only the record's existence is checked.
            if (!tags.count(id)) e = CloudServiceError(CloudErrorCode::unknownItem, "no such record");
            failed |= e.has_value();
            deleteErrors.push_back(std::move(e));
        }
        CloudModifyResult out;
        // One bad entry stops an atomic request before anything is written. That entry keeps its
        // own error, the others get batchRequestFailed, and the false makes transaction() roll
        // back, including the tombstones dropped by lockZone.
        if (atomically && failed) {
            CloudServiceError batch(CloudErrorCode::batchRequestFailed, "batch failed");
            for (size_t i = 0; i < saving.size(); ++i)
                out.saveResults.emplace_back(saving[i].recordID, saveErrors[i].value_or(batch));
            for (size_t i = 0; i < deleting.size(); ++i)
                out.deleteResults.emplace_back(deleting[i], deleteErrors[i].value_or(batch));
            return std::pair(std::move(out), false);
        }
        std::map<CloudRecordID, std::string> newTags;
        for (const auto& zone : zones) {
            nlohmann::json rows = nlohmann::json::array();
            std::set<std::string> types;
            for (size_t i = 0; i < saving.size(); ++i) {
                // In a request that is not atomic the failed entries are skipped here and the rest
                // are still written.
                if (saving[i].recordID.zoneName != zone || saveErrors[i]) continue;
                rows.push_back({{"name", saving[i].recordID.recordName},
                                {"type", saving[i].recordType},
                                {"fields", cloud::fieldsToJson(saving[i].fields)}});
                // Collects the types of records being saved. Deletions add none, so they cause no
                // notice by themselves.
                types.insert(saving[i].recordType);
            }
            if (!rows.empty()) {
                // Writes all of a zone's saves in one statement. A name that exists, even as a
                // tombstone, is overwritten and made live again. Each row gets a new number, which
                // returns as its new change tag.
                auto r = c.session.exec(
                    "INSERT INTO pinloom_cloud_records (account, zone, name, type, fields, seq) "
                    "SELECT $1, $2, r.name, r.type, r.fields, nextval('pinloom_cloud_changes') "
                    "FROM jsonb_to_recordset($3::jsonb) AS r(name text, type text, fields text) "
                    "ON CONFLICT (owner, account, zone, name) DO UPDATE SET type = EXCLUDED.type, "
                    "fields = EXCLUDED.fields, seq = EXCLUDED.seq, deleted = false, deleted_at = NULL "
                    "RETURNING name, seq",
                    {c.account, zone, jsonText(rows)});
                for (int i = 0; i < PQntuples(r.get()); ++i)
                    newTags[{PQgetvalue(r.get(), i, 0), zone}] = PQgetvalue(r.get(), i, 1);
            }
            nlohmann::json gone = nlohmann::json::array();
            for (size_t i = 0; i < deleting.size(); ++i)
                if (deleting[i].zoneName == zone && !deleteErrors[i]) gone.push_back(deleting[i].recordName);
            if (!gone.empty()) {
                // The row stays as a tombstone with empty fields. Its new number places the
                // deletion after earlier changes in the feed, so tokens taken before it will find
                // it, and deleted_at starts the retention window.
                c.session.exec(
                    "UPDATE pinloom_cloud_records SET deleted = true, deleted_at = now(), fields = '{}', "
                    "seq = nextval('pinloom_cloud_changes') WHERE owner = current_user AND account = $1 AND zone = $2 "
                    "AND NOT deleted AND name IN (SELECT jsonb_array_elements_text($3::jsonb))",
                    {c.account, zone, jsonText(gone)});
            }
            if (!types.empty()) {
                auto r = c.session.exec(
                    "SELECT id FROM pinloom_cloud_subscriptions WHERE owner = current_user AND account = $1 "
                    "AND zone = $2 AND type IN (SELECT jsonb_array_elements_text($3::jsonb))",
                    {c.account, zone, jsonText(types)});
                // A subscription gets one notice per zone however many matching records were
                // saved.
                for (int i = 0; i < PQntuples(r.get()); ++i)
                    notices.push_back(jsonText({{"subscriptionID", PQgetvalue(r.get(), i, 0)}, {"zone", zone}}));
            }
        }
        // Delivered to listeners when the transaction commits, and only then.
        if (!notices.empty()) {
            const std::string channel = channelFor(c.session, c.account);
            // pg_notify is used because, unlike the NOTIFY command, it accepts the channel and
            // text as parameters.
            for (const auto& notice : notices) c.session.exec("SELECT pg_notify($1, $2)", {channel, notice});
        }
        for (size_t i = 0; i < saving.size(); ++i) {
            if (saveErrors[i]) {
                out.saveResults.emplace_back(saving[i].recordID, *saveErrors[i]);
                continue;
            }
            CloudRecord saved = saving[i];
            // The caller gets the record back with its new tag and can save it again without a
            // conflict.
            saved.changeTag = newTags[saved.recordID];
            out.saveResults.emplace_back(saved.recordID, std::move(saved));
        }
        // An entry without an error means the record was deleted.
        for (size_t i = 0; i < deleting.size(); ++i) out.deleteResults.emplace_back(deleting[i], deleteErrors[i]);
        return std::pair(std::move(out), true);
    });
    return result;
}

// The first handler starts the listener thread, a later one only replaces it, and an empty one
// stops the thread and waits for it. Pushes arrive on that thread, so an empty handler must not be
// set from inside a push: the thread would be waiting for itself.
void PostgresCloudService::setPushHandler(std::function<void(const CloudPush&)> handler) {
    bool start;
    {
        std::lock_guard lock(impl_->pushMutex);
        // Has to be worked out before the next line moves the handler away.
        start = handler && !impl_->pushHandler;
        impl_->pushHandler = std::move(handler);
    }
    if (start) {
        // Clears the flag left by an earlier stop; otherwise the new thread would end at once.
        impl_->stopListening = false;
        impl_->listener = std::thread([impl = impl_.get()] { impl->listen(); });
    } else if (!impl_->pushHandler && impl_->listener.joinable()) {
        impl_->stopListening = true;
        // Runs after pushMutex is released, because the thread takes that lock to deliver a push
        // and could otherwise never finish. The wait is usually about 100 ms, but longer while the
        // thread is connecting or running a handler.
        impl_->listener.join();
    }
}

// The listening connection follows the settings: it listens on the channel of the configured
// account, and moves to another one when the settings change.
void PostgresCloudService::Impl::listen() {
    Connection listening;
    CloudAccountSettings listeningFor;
    // Large enough that the first pass checks the settings immediately.
    double sinceCheck = 1e9;
    while (!stopListening) {
        // Each pass adds 0.1 for a wait of up to 100 ms, so the settings are looked at about once
        // a second, or sooner when notices cut the waits short.
        if (sinceCheck >= 1.0) {
            sinceCheck = 0;
            auto settings = options.settings();
            if (!listening || settings != listeningFor || PQstatus(listening.get()) != CONNECTION_OK) {
                listening.reset();
                // Remembered even if connecting fails. The retry does not depend on it, since a
                // null connection alone is enough to try again at the next check.
                listeningFor = settings;
                if (settings.connectionString && settings.accountName &&
                    !CloudAccountSettings::holdsPassword(*settings.connectionString)) {
                    try {
                        auto conn = connect(*settings.connectionString, options.connectTimeoutSeconds,
                                            options.statementTimeoutMilliseconds);
                        Session s(conn.get());
                        if (!schemaPresent(s)) createSchema(s);
                        std::string channel = channelFor(s, *settings.accountName);
                        char* quoted = PQescapeIdentifier(conn.get(), channel.c_str(), channel.size());
                        if (quoted) {
                            std::string sql = std::string("LISTEN ") + quoted;
                            PQfreemem(quoted);
                            s.script(sql.c_str());
                            // Kept only once LISTEN has succeeded; on any earlier failure the
                            // connection closes with its scope.
                            listening = std::move(conn);
                        }
                    } catch (const CloudServiceError& e) {
                        // The failure is logged and the thread goes on, trying again at the next
                        // check.
                        kLog.warning(std::string("cannot listen for cloud notices: ") + e.what());
                    }
                }
            }
        }
        if (!listening) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sinceCheck += 0.1;
            continue;
        }
        pollfd fd{PQsocket(listening.get()), POLLIN, 0};
        // The short wait lets the loop notice stopListening even when no notice arrives.
        int ready = ::poll(&fd, 1, 100);
        sinceCheck += 0.1;
        if (ready > 0 && !PQconsumeInput(listening.get())) {
            // Drops the broken connection; the next check opens another. PostgreSQL does not
            // replay notices sent in between, but the changes themselves still show up in
            // recordZoneChanges.
            listening.reset();
            continue;
        }
        while (PGnotify* n = PQnotifies(listening.get())) {
            // Parsing with exceptions turned off gives a discarded value for bad or empty text,
            // which the is_object test below rejects. The text is read before the notice is freed.
            auto payload = nlohmann::json::parse(n->extra ? n->extra : "", nullptr, false);
            PQfreemem(n);
            if (!payload.is_object() || !payload.contains("subscriptionID") || !payload["subscriptionID"].is_string() ||
                !payload.contains("zone") || !payload["zone"].is_string())
                continue;
            CloudPush push{payload["subscriptionID"].get<std::string>(), payload["zone"].get<std::string>()};
            std::function<void(const CloudPush&)> handler;
            {
                // The handler is copied under the lock and called after it is released, so a slow
                // handler does not block setPushHandler and a handler may replace itself.
                std::lock_guard lock(pushMutex);
                handler = pushHandler;
            }
            // Empty when the handler was removed while this notice was on its way; the push is
            // then dropped.
            if (handler) handler(push);
        }
    }
}

}  // namespace pinloom
