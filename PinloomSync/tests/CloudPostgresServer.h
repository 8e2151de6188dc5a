// A private PostgreSQL server for a whole test or benchmark program: made with initdb in a temporary
// folder on first use, listening only on a Unix socket there, stopped and removed at exit. Every wait
// on its programs has a time limit.
#pragma once

#include "PinloomSync/cloud/PostgresCloudService.h"
#include "platform/tests/TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <libpq-fe.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pinloom::testing {

// PostgreSQL refuses to run as root, so as root the server runs as the `postgres` user that the
// package creates, in folders that user owns.
class PostgresTestServer {
public:
    static PostgresTestServer& shared() {
        static PostgresTestServer server;
        return server;
    }

    bool running() const { return running_; }
    const std::string& failure() const { return failure_; }
    std::string connectionString(const std::string& role) const {
        return "host=" + socketDir_ + " dbname=postgres user=" + role;
    }

    // Runs constant administration text as the superuser; false with the message on failure.
    bool admin(const std::string& sql, std::string* message = nullptr) {
        PGconn* conn = PQconnectdb((connectionString("postgres") + " connect_timeout=10").c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(conn, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            if (!ok && message) *message = PQresultErrorMessage(r);
            PQclear(r);
        } else if (message) {
            *message = PQerrorMessage(conn);
        }
        PQfinish(conn);
        return ok;
    }

    // A login role of its own for a test (no rights beyond what every login has).
    std::string makeRole(const std::string& name) {
        std::lock_guard lock(mutex_);
        admin("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + name + "') THEN CREATE ROLE " +
              name + " LOGIN; END IF; END $$;");
        return name;
    }

    ~PostgresTestServer() {
        if (started_) run({pgctl_, "-D", dataDir_, "-m", "immediate", "-w", "-t", "30", "stop"}, 40);
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    PostgresTestServer() {
        std::string bin;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(entry.path() / "bin" / "initdb")) bin = (entry.path() / "bin").string();
        if (bin.empty()) {
            failure_ = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
            return;
        }
        pgctl_ = bin + "/pg_ctl";
        char templ[] = "/tmp/pinloom-pg-XXXXXX";
        if (!::mkdtemp(templ)) {
            failure_ = "cannot make a folder for the server";
            return;
        }
        root_ = templ;
        if (std::FILE* owner = std::fopen((root_ + "/owner.pid").c_str(), "w")) {
            std::fprintf(owner, "%d\n", static_cast<int>(::getpid()));
            std::fclose(owner);
        }
        dataDir_ = root_ + "/data";
        socketDir_ = root_ + "/socket";
        std::filesystem::create_directories(socketDir_);
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) {
                failure_ = "running as root, but there is no postgres user to run the server";
                return;
            }
            asUser_ = {"/usr/sbin/runuser", "-u", "postgres", "--"};
            for (const auto& p : {root_, socketDir_})
                if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                    failure_ = "cannot hand the server's folder to the postgres user";
                    return;
                }
        }
        stopServersOfEndedPrograms();
        if (run({bin + "/initdb", "-D", dataDir_, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C",
                 "--no-sync"},
                120) != 0) {
            failure_ = "initdb failed";
            return;
        }
        {
            // The server listens only on a socket in its private folder.
            std::FILE* conf = std::fopen((dataDir_ + "/postgresql.conf").c_str(), "a");
            if (!conf) {
                failure_ = "cannot configure the server";
                return;
            }
            std::fprintf(conf,
                         "\nlisten_addresses = ''\nunix_socket_directories = '%s'\nfsync = off\n"
                         "synchronous_commit = off\nfull_page_writes = off\nmax_connections = 60\n",
                         socketDir_.c_str());
            std::fclose(conf);
        }
        if (run({pgctl_, "-D", dataDir_, "-l", root_ + "/server.log", "-w", "-t", "60", "start"}, 90) != 0) {
            failure_ = "the server did not start (see its log)";
            return;
        }
        started_ = true;
        // The tables belong to a role nobody logs in as, so no user's login can loosen their rules.
        std::string message;
        if (!admin("CREATE ROLE pinloom_cloud NOLOGIN; GRANT CREATE ON SCHEMA public TO pinloom_cloud;", &message)) {
            failure_ = "cannot prepare the roles: " + message;
            return;
        }
        try {
            PostgresCloudService::prepareSchema(connectionString("postgres"), "pinloom_cloud");
        } catch (const std::exception& e) {
            failure_ = std::string("cannot create the schema: ") + e.what();
            return;
        }
        running_ = true;
    }

    // A program that crashed or was killed could not stop its server; the next one does.
    void stopServersOfEndedPrograms() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
            auto name = entry.path().filename().string();
            if (name.rfind("pinloom-pg-", 0) != 0) continue;
            int pid = 0;
            if (std::FILE* owner = std::fopen((entry.path() / "owner.pid").c_str(), "r")) {
                if (std::fscanf(owner, "%d", &pid) != 1) pid = 0;
                std::fclose(owner);
            }
            if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
            if (std::filesystem::exists(entry.path() / "data" / "postmaster.pid"))
                run({pgctl_, "-D", (entry.path() / "data").string(), "-m", "immediate", "-w", "-t", "30", "stop"}, 40);
            std::filesystem::remove_all(entry.path(), ec);
        }
    }

    int run(std::vector<std::string> argv, int seconds) {
        std::vector<std::string> full = asUser_;
        full.insert(full.end(), argv.begin(), argv.end());
        Child child(full, true);
        if (!child.started()) return -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (auto status = child.wait(std::chrono::milliseconds(0))) return *status;
            if (std::chrono::steady_clock::now() > deadline) return -1;  // the child is killed on return
            if (!child.readLine(std::chrono::milliseconds(200)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::mutex mutex_;
    std::vector<std::string> asUser_;
    std::string pgctl_, root_, dataDir_, socketDir_, failure_;
    bool started_ = false;
    bool running_ = false;
};

}  // namespace pinloom::testing
