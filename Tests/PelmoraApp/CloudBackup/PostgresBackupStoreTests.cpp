// The backup store against the test services' real PostgreSQL 15 clusters: the
// schema, payloads, the list, fetching, connections, TLS and failures. Each
// test has a database of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PelmoraApp/CloudBackup/PostgresBackupError.h"
#include "PelmoraApp/CloudBackup/PostgresBackupStore.h"
#include "PelmoraApp/CloudBackup/PostgresTestDatabase.h"
#include "Support/FakeHTTPServer.h"
#include "Support/LoopbackPort.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Backup/CloudBackupError.h"

using namespace pelmora;
using namespace pelmora::testing;
using namespace std::chrono_literals;

namespace {

const vostrand::UUID kSmallID = *vostrand::UUID::parse("00000000-0000-4000-8000-000000000002");
const vostrand::UUID kLargeID = *vostrand::UUID::parse("F0000000-0000-4000-8000-000000000000");
const vostrand::UUID kTieLowID = *vostrand::UUID::parse("10000000-0000-4000-8000-000000000000");
const vostrand::UUID kTieHighID = *vostrand::UUID::parse("20000000-0000-4000-8000-000000000000");
// 2026-01-01T00:00:00Z
constexpr double kStart = 1'767'225'600;

// Runs `operation` and returns what it threw as a PostgresClientError.
std::optional<PostgresClientError> clientError(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const PostgresClientError& error) {
    return error;
  } catch (const std::exception& error) {
    ADD_FAILURE() << "another error: " << error.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no error";
  return std::nullopt;
}

class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PostgresTestServer::fromEnvironment();
    if (!server_) GTEST_SKIP() << PostgresTestServer::missingMessage;
    database_.emplace(*server_, false);
  }

  const PostgresTestServer& server() const { return *server_; }
  PostgresTestDatabase& database() { return *database_; }

  PostgresBackupStore store(const std::string& text, PostgresBackupStore::Timeouts timeouts = {}) const {
    return PostgresBackupStore(PostgresBackupConnection(text), timeouts);
  }
  PostgresBackupStore store() const { return store(database_->plainConnectionString()); }

  // Waits a moment for the server to notice a connection that the client closed.
  void expectNoSessionsLeft() {
    int open = database().sessions();
    for (int i = 0; i < 100 && open != 0; ++i) {
      std::this_thread::sleep_for(20ms);
      open = database().sessions();
    }
    EXPECT_EQ(open, 0);
  }

  void insertRow(PostgresClient& client, const vostrand::UUID& id, double createdAt, int formatVersion,
                 const std::string& payloadHex = "00") {
    client.execute("INSERT INTO pelmora.backups (id, created_at, format_version, payload) VALUES ('" + id.uuidString() +
                   "', to_timestamp(" + std::to_string(static_cast<std::int64_t>(createdAt)) + "), " +
                   std::to_string(formatVersion) + ", '\\x" + payloadHex + "')");
  }

 private:
  std::optional<PostgresTestServer> server_;
  std::optional<PostgresTestDatabase> database_;
};

TEST_F(PostgresStore, MakesTheSchemaExactlyAndOnlyOnce) {
  EXPECT_TRUE(store().prepareAndList().empty());

  auto client = database().connect();
  const std::vector<std::vector<std::string>> columns = {
      {"id", "uuid", "NO", "<null>"},
      {"created_at", "timestamp with time zone", "NO", "now()"},
      {"format_version", "integer", "NO", "<null>"},
      {"payload", "bytea", "NO", "<null>"},
  };
  const std::string columnQuery =
      "SELECT column_name::text, data_type::text, is_nullable::text, column_default::text "
      "FROM information_schema.columns WHERE table_schema = 'pelmora' AND table_name = 'backups' "
      "ORDER BY ordinal_position";
  EXPECT_EQ(textRows(client, columnQuery), columns);
  // The primary key's index and nothing else: no other table, index or view.
  EXPECT_EQ(textRows(client, "SELECT c.relname::text, c.relkind::text FROM pg_class c JOIN pg_namespace n "
                             "ON n.oid = c.relnamespace WHERE n.nspname = 'pelmora' ORDER BY 1"),
            (std::vector<std::vector<std::string>>{{"backups", "r"}, {"backups_pkey", "i"}}));
  EXPECT_EQ(textRows(client, "SELECT indexdef::text FROM pg_indexes WHERE schemaname = 'pelmora'"),
            (std::vector<std::vector<std::string>>{{"CREATE UNIQUE INDEX backups_pkey ON pelmora.backups USING btree (id)"}}));

  // A second preparation finds the table and changes nothing, rows included.
  const auto tableID = textRows(client, "SELECT 'pelmora.backups'::regclass::oid::text");
  insertRow(client, kSmallID, kStart, 1);
  const auto listed = store().prepareAndList();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, kSmallID);
  EXPECT_EQ(textRows(client, "SELECT 'pelmora.backups'::regclass::oid::text"), tableID);
  EXPECT_EQ(textRows(client, columnQuery), columns);
}

TEST_F(PostgresStore, PayloadsRoundTripByteForByte) {
  store().prepareAndList();
  vostrand::Bytes everyByte;
  for (int i = 0; i < 512; ++i) everyByte.push_back(static_cast<std::uint8_t>(255 - i % 256));
  vostrand::Bytes largest(PostgresBackupStore::maximumPayloadSize);
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0x00 : 0xFF);
  const std::vector<vostrand::Bytes> payloads = {{}, {0x00}, {0xFF}, everyByte, largest};

  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.size());
    const vostrand::Date before = vostrand::Date::now();
    const auto listed = store().upload(payload);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front().byteCount, static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(store().download(listed.front().id), payload);

    // The server set the time; it reads back as the server has it, to the microsecond.
    auto client = database().connect();
    const auto micros = textRows(client, "SELECT (extract(epoch FROM created_at) * 1000000)::int8::text FROM "
                                         "pelmora.backups WHERE id = '" + listed.front().id.uuidString() + "'");
    EXPECT_DOUBLE_EQ(listed.front().createdAt.secondsSince1970, std::stod(micros.at(0).at(0)) / 1e6);
    EXPECT_LT(std::abs(listed.front().createdAt.secondsSince(before)), 60.0);
  }

  // The store keeps what it is given, but hands back nothing over the envelope limit.
  vostrand::Bytes oversized(PostgresBackupStore::maximumPayloadSize + 1, 0x41);
  const auto listed = store().upload(oversized);
  EXPECT_EQ(listed.front().byteCount, static_cast<std::int64_t>(oversized.size()));
  try {
    store().download(listed.front().id);
    ADD_FAILURE() << "an oversized payload came back";
  } catch (const vostrand::CloudBackupError& error) {
    EXPECT_EQ(error.kind(), vostrand::CloudBackupError::backupTooLarge);
  }
  EXPECT_EQ(store().prepareAndList().size(), payloads.size() + 1);
}

TEST_F(PostgresStore, ListsTheNewestThirtyWithEqualTimesByDescendingID) {
  store().prepareAndList();
  auto client = database().connect();
  // The two newest share a time, and so do the two oldest, where the cut falls.
  insertRow(client, kSmallID, kStart + 100 * 60, 1);
  insertRow(client, kLargeID, kStart + 100 * 60, 1);
  std::vector<vostrand::UUID> middle;
  for (int minute = 1; minute <= 27; ++minute) {
    middle.push_back(vostrand::UUID::random());
    insertRow(client, middle.back(), kStart + minute * 60, 1, std::string(static_cast<std::size_t>(minute) * 2, 'a'));
  }
  insertRow(client, kTieLowID, kStart, 1);
  insertRow(client, kTieHighID, kStart, 1);

  const auto listed = store().prepareAndList();
  ASSERT_EQ(listed.size(), 30u);
  EXPECT_EQ(listed[0].id, kLargeID);
  EXPECT_EQ(listed[1].id, kSmallID);
  EXPECT_EQ(listed[0].createdAt, vostrand::Date{kStart + 100 * 60});
  for (int i = 0; i < 27; ++i) {
    const int minute = 27 - i;
    EXPECT_EQ(listed[static_cast<std::size_t>(i) + 2].id, middle[static_cast<std::size_t>(minute) - 1]);
    EXPECT_EQ(listed[static_cast<std::size_t>(i) + 2].createdAt, vostrand::Date{kStart + minute * 60});
    EXPECT_EQ(listed[static_cast<std::size_t>(i) + 2].byteCount, minute);
  }
  EXPECT_EQ(listed[29].id, kTieHighID);

  // A new upload is the newest and comes first; the oldest drop off.
  const auto afterUpload = store().upload(vostrand::toBytes("new"));
  ASSERT_EQ(afterUpload.size(), 30u);
  EXPECT_EQ(afterUpload[0].byteCount, 3);
  EXPECT_EQ(afterUpload[1].id, kLargeID);
}

TEST_F(PostgresStore, FetchesOnlyRowsOfFormatVersionOne) {
  store().prepareAndList();
  auto client = database().connect();
  insertRow(client, kLargeID, kStart, 2, "cafe");
  insertRow(client, kSmallID, kStart, 1, "beef");

  const auto listed = store().prepareAndList();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, kLargeID);
  EXPECT_EQ(listed[0].byteCount, 2);

  const auto expectNotFound = [this](const vostrand::UUID& id) {
    try {
      store().download(id);
      ADD_FAILURE() << "found " << id.uuidString();
    } catch (const PostgresBackupError& error) {
      EXPECT_EQ(error.kind(), PostgresBackupError::backupNotFound);
    }
  };
  expectNotFound(kLargeID);
  expectNotFound(vostrand::UUID::random());
  EXPECT_EQ(store().download(kSmallID), (vostrand::Bytes{0xBE, 0xEF}));
  // Deleted after it was listed.
  client.execute("DELETE FROM pelmora.backups WHERE id = '" + kSmallID.uuidString() + "'");
  expectNotFound(kSmallID);
}

TEST_F(PostgresStore, ReportsATableOfAnotherShapeInsteadOfMisreadingIt) {
  auto client = database().connect();
  client.execute("CREATE SCHEMA pelmora");
  client.execute("CREATE TABLE pelmora.backups (id uuid PRIMARY KEY, created_at timestamp NOT NULL DEFAULT now(), "
                 "format_version integer NOT NULL, payload bytea NOT NULL)");
  client.execute("INSERT INTO pelmora.backups (id, format_version, payload) VALUES (gen_random_uuid(), 1, '\\x00')");
  const auto error = clientError([this] { store().prepareAndList(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), PostgresClientError::unexpectedResult);
}

TEST_F(PostgresStore, LeavesNoConnectionOpenAfterAnOperation) {
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      // Before the table exists the insert fails on the server.
      {"failed upload", [this] { clientError([this] { store().upload(vostrand::toBytes("x")); }); }},
      {"prepare", [this] { store().prepareAndList(); }},
      {"upload", [this] { store().upload(vostrand::toBytes("payload")); }},
      {"download", [this] { store().download(store().prepareAndList().front().id); }},
      {"missing download",
       [this] { EXPECT_THROW(store().download(vostrand::UUID::random()), PostgresBackupError); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    operation();
    expectNoSessionsLeft();
  }
}

TEST_F(PostgresStore, PassesOnTheClientsFailures) {
  const std::string base = "postgresql://" + server().user;
  const std::string address = "@localhost:" + std::to_string(server().port);
  struct Case {
    const char* name;
    std::string text;
    const char* expected;  // part of libpq's message
  };
  const std::vector<Case> cases = {
      {"wrong password", base + ":wrong" + address + "/" + database().name() + "?sslmode=disable",
       "password authentication failed"},
      // An empty password is no password at all, and this server asks for one.
      {"no password", base + address + "/" + database().name() + "?sslmode=disable", "no password supplied"},
      {"unknown database", base + ":" + server().password + address + "/no_such_database?sslmode=disable",
       "does not exist"},
      {"nothing listening", base + ":" + server().password + "@127.0.0.1:" + std::to_string(freeLoopbackPort()) +
                                "/x?sslmode=disable",
       "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = clientError([&] { store(c.text).prepareAndList(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PostgresClientError::connectionFailed);
    EXPECT_NE(std::string(error->what()).find(c.expected), std::string::npos) << error->what();
  }
}

TEST_F(PostgresStore, GivesUpOnASilentServer) {
  // A listener that never accepts: the kernel completes the handshake and
  // nothing ever answers the startup message.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  for (const std::string query : {"?sslmode=disable", ""}) {
    SCOPED_TRACE(query);
    const auto error = clientError([&] {
      store("postgresql://u:pw@localhost:" + port + "/x" + query, {.connect = 300ms, .idle = 300ms}).prepareAndList();
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PostgresClientError::timedOut) << error->what();
  }
  ::close(listener);

  // A statement that the server leaves waiting (on a lock held elsewhere) ends
  // after the idle limit too, and its connection goes.
  store().prepareAndList();
  auto holder = database().connect();
  holder.execute("BEGIN");
  holder.execute("LOCK TABLE pelmora.backups IN ACCESS EXCLUSIVE MODE");
  const auto error = clientError([this] {
    store(database().plainConnectionString(), {.connect = 10s, .idle = 300ms}).prepareAndList();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), PostgresClientError::timedOut) << error->what();
  holder.execute("ROLLBACK");
}

TEST_F(PostgresStore, AStatementTheServerRefusesFailsTheOperation) {
  // A refused insert is no backup: the upload fails with the server's own
  // words, and the table holds what it held.
  store().prepareAndList();
  store().upload(vostrand::toBytes("kept"));
  const auto before = store().prepareAndList();
  ASSERT_EQ(before.size(), 1u);
  auto client = database().connect();
  client.execute("CREATE FUNCTION pelmora.refuse() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN RAISE EXCEPTION 'backups are closed for today'; END $$");
  client.execute("CREATE TRIGGER refuse BEFORE INSERT ON pelmora.backups FOR EACH ROW EXECUTE FUNCTION pelmora.refuse()");

  const auto error = clientError([this] { store().upload(vostrand::toBytes("refused")); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), PostgresClientError::statementFailed);
  EXPECT_NE(std::string(error->what()).find("backups are closed for today"), std::string::npos) << error->what();
  EXPECT_EQ(error->sqlState(), "P0001");
  EXPECT_EQ(store().prepareAndList(), before);
}

// libpq would take any of these for what a connection leaves unset, and some
// (PGHOSTADDR, PGPASSWORD, PGSERVICE, PGTZ) no keyword can undo. The program
// clears them at its start; one set later keeps the client from connecting,
// and the client leaves the environment as it is.
TEST_F(PostgresStore, TakesNothingFromThePostgresEnvironment) {
  TemporaryDirectory temporary;
  const auto passwordFile = temporary.path() / "pgpass";
  std::ofstream(passwordFile) << "*:*:*:*:" << server().password << "\n";
  std::filesystem::permissions(passwordFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"PGHOST", "127.0.0.2"},
      {"PGHOSTADDR", "127.0.0.2"},
      {"PGSSLMODE", "disable"},
      {"PGSSLROOTCERT", "/etc/ssl/certs/ca-certificates.crt"},
      {"PGPASSFILE", passwordFile.string()},
      {"PGPASSWORD", server().password},
      {"PGSERVICE", "elsewhere"},
      {"PGOPTIONS", "-c default_transaction_read_only=on"},
      {"PGTZ", "Pacific/Kiritimati"},
  };
  for (const auto& [name, value] : variables) {
    SCOPED_TRACE(name);
    const ScopedEnvironment variable(name, value);
    const auto error = clientError([this] { store().prepareAndList(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PostgresClientError::connectionFailed);
    EXPECT_NE(std::string(error->what()).find(name + " is set"), std::string::npos) << error->what();
    ASSERT_NE(std::getenv(name.c_str()), nullptr);
    EXPECT_EQ(std::getenv(name.c_str()), value);
  }
  EXPECT_TRUE(store().prepareAndList().empty());

  // Nor does the password file in the home folder stand in for a missing password.
  std::filesystem::copy_file(passwordFile, temporary.path() / ".pgpass");
  const ScopedEnvironment home("HOME", temporary.path().string());
  const auto error = clientError([this] {
    store("postgresql://" + server().user + "@localhost:" + std::to_string(server().port) + "/" + database().name() +
          "?sslmode=disable")
        .prepareAndList();
  });
  ASSERT_TRUE(error);
  EXPECT_NE(std::string(error->what()).find("no password supplied"), std::string::npos) << error->what();
}

// A Pelmora started with PG* variables: its main clears them before any
// thread runs, and the connection goes where its string says. The test runs
// this program again, so started.
TEST(PostgresStartEnvironment, ClearedBeforeTheFirstConnection) {
  const auto server = PostgresTestServer::fromEnvironment();
  if (!server) GTEST_SKIP() << PostgresTestServer::missingMessage;
  const QString marker = QStringLiteral("PELMORA_TEST_STARTED_WITH_PG_VARIABLES");
  if (qEnvironmentVariableIsSet(marker.toUtf8().constData())) {
    for (char** entry = environ; *entry != nullptr; ++entry) EXPECT_NE(std::string_view(*entry).substr(0, 2), "PG") << *entry;
    const PostgresTestDatabase database(*server, false);
    EXPECT_TRUE(PostgresBackupStore(PostgresBackupConnection(database.plainConnectionString())).prepareAndList().empty());
    return;
  }

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(marker, QStringLiteral("1"));
  environment.insert(QStringLiteral("PGHOSTADDR"), QStringLiteral("127.0.0.2"));
  environment.insert(QStringLiteral("PGOPTIONS"), QStringLiteral("-c default_transaction_read_only=on"));
  environment.insert(QStringLiteral("PGSERVICE"), QStringLiteral("elsewhere"));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::MergedChannels);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  program.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
  ASSERT_TRUE(program.waitForFinished(120'000));
  const std::string output = program.readAll().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(program.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// The TLS-only cluster turns plaintext away, and its certificate names
// "localhost" only, signed by the test CA.
class PostgresStoreTLS : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PostgresTestServer::fromEnvironment();
    if (!server_) GTEST_SKIP() << PostgresTestServer::missingMessage;
    database_.emplace(*server_, true);
  }
  std::optional<PostgresTestServer> server_;
  std::optional<PostgresTestDatabase> database_;
};

TEST_F(PostgresStoreTLS, VerifiesTheCertificateChainAndTheHostName) {
  const PostgresTestDatabase& database = *database_;
  const std::string ca = "sslrootcert=" + server_->caFile;
  EXPECT_TRUE(PostgresBackupStore(PostgresBackupConnection(database.connectionString("?" + ca))).prepareAndList().empty());
  EXPECT_TRUE(PostgresBackupStore(PostgresBackupConnection(database.connectionString("?sslmode=require&" + ca)))
                  .prepareAndList()
                  .empty());

  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const std::vector<Case> refused = {
      // The system's trust store does not know the test CA.
      {"no CA file", database.connectionString(), "certificate verify failed"},
      {"other host name", database.connectionString("?" + ca, "127.0.0.1"), "does not match host name"},
      {"missing CA file", database.connectionString("?sslrootcert=/nonexistent/ca.pem"), "ca.pem"},
      // Plaintext goes only where it is asked for, and this server refuses it.
      {"plaintext", database.connectionString("?sslmode=disable"), "no encryption"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto error = clientError([&] { PostgresBackupStore(PostgresBackupConnection(c.text)).prepareAndList(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PostgresClientError::connectionFailed);
    EXPECT_NE(std::string(error->what()).find(c.expected), std::string::npos) << error->what();
  }

  // A server without TLS is not used in the clear when TLS is required.
  const std::string plainServer = "postgresql://" + server_->user + ":" + server_->password + "@localhost:" +
                                  std::to_string(server_->port) + "/" + server_->database + "?" + ca;
  const auto error = clientError([&] { PostgresBackupStore(PostgresBackupConnection(plainServer)).prepareAndList(); });
  ASSERT_TRUE(error);
  EXPECT_NE(std::string(error->what()).find("does not support SSL"), std::string::npos) << error->what();
}

TEST_F(PostgresStoreTLS, FilesInTheHomeFolderCannotLowerOrRedirectTLS) {
  // libpq's own defaults: a client certificate and trust roots under ~/.postgresql.
  TemporaryDirectory home;
  std::filesystem::create_directories(home.path() / ".postgresql");
  std::filesystem::copy_file(server_->caFile, home.path() / ".postgresql" / "root.crt");
  std::ofstream(home.path() / ".postgresql" / "postgresql.crt") << "not a certificate\n";
  const ScopedEnvironment variable("HOME", home.path().string());
  const PostgresTestDatabase& database = *database_;
  EXPECT_NO_THROW(PostgresBackupStore(PostgresBackupConnection(database.connectionString("?sslrootcert=" + server_->caFile)))
                      .prepareAndList());
  // Without a CA file it is the system's trust store, not the home folder's.
  const auto error = clientError([&] { PostgresBackupStore(PostgresBackupConnection(database.connectionString())).prepareAndList(); });
  ASSERT_TRUE(error);
  EXPECT_NE(std::string(error->what()).find("certificate verify failed"), std::string::npos) << error->what();
}

// The operations as the model calls them: from the main thread, answered on it.
TEST_F(PostgresStore, HandsOutcomesBackOnTheMainThread) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  const auto wait = [](const bool& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 30'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
  };

  bool done = false;
  store().upload(vostrand::toBytes("sealed"), [&](WorkOutcome<std::vector<RemoteBackup>> outcome) {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    // The table does not exist yet: the server's failure, as it was thrown.
    ASSERT_FALSE(outcome.succeeded());
    EXPECT_THROW(outcome.value(), PostgresClientError);
    done = true;
  });
  wait(done);

  done = false;
  std::vector<RemoteBackup> listed;
  store().prepareAndList([&](WorkOutcome<std::vector<RemoteBackup>> outcome) {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    listed = outcome.value();
    done = true;
  });
  wait(done);
  EXPECT_TRUE(listed.empty());

  done = false;
  store().upload(vostrand::toBytes("sealed"), [&](WorkOutcome<std::vector<RemoteBackup>> outcome) {
    listed = outcome.value();
    done = true;
  });
  wait(done);
  ASSERT_EQ(listed.size(), 1u);

  done = false;
  vostrand::Bytes payload;
  store().download(listed[0].id, [&](WorkOutcome<vostrand::Bytes> outcome) {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    payload = outcome.value();
    done = true;
  });
  wait(done);
  EXPECT_EQ(payload, vostrand::toBytes("sealed"));
}

}  // namespace
