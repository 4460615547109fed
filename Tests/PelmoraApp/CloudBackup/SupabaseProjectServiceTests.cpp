// The Supabase management client against a loopback server of the test's own,
// which records every request and answers as each test says.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PelmoraApp/CloudBackup/PostgresBackupConnection.h"
#include "PelmoraApp/CloudBackup/SupabaseProjectError.h"
#include "PelmoraApp/CloudBackup/SupabaseProjectService.h"
#include "Support/FakeHTTPServer.h"
#include "Support/LoopbackPort.h"

using namespace pelmora;
using namespace pelmora::testing;
using namespace std::chrono_literals;
using nlohmann::json;
using Case = SupabaseProjectError::Case;

namespace {

const std::string kProjectJSON =
    R"({"id":"x","ref":"abcdefghijklmnop","name":"Pelmora","status":"COMING_UP","region":"eu-central-1"})";

std::string answer(int status, const std::string& body, const std::vector<std::string>& extraHeaders = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\n";
  for (const auto& line : extraHeaders) head += line + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::optional<Case> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const SupabaseProjectError& error) {
    return error.kind();
  }
  return std::nullopt;
}

class Supabase : public ::testing::Test {
 protected:
  std::function<Reply(const RecordedRequest&)> respond = [](const RecordedRequest&) { return Reply(answer(200, "[]")); };
  FakeHTTPServer server{[this](const RecordedRequest& request) { return respond(request); }};
  SupabaseProjectService service = serviceFor(server.baseURL() + "/v1");

  static SupabaseProjectService serviceFor(const std::string& baseURL) {
    SupabaseProjectService service;
    service.baseURL = baseURL;
    service.requestTimeout = 500ms;
    service.pollInterval = 5ms;
    return service;
  }

  void answerWith(int status, const std::string& body) {
    const std::string bytes = answer(status, body);
    respond = [bytes](const RecordedRequest&) { return Reply(bytes); };
  }

  SupabaseProject create(const std::string& name = "Pelmora", const std::string& password = "correct horse!") {
    return service.createProject("sbp_token", "acme", name, password, "emea");
  }
};

TEST_F(Supabase, RequestsCarryTheTrimmedTokenAndOnlyTheirOwnHeaders) {
  EXPECT_TRUE(service.organizations(" \tsbp_0123abcd\n").empty());
  answerWith(201, kProjectJSON);
  create(" \n Pelmora backup \t", "  pass word 12");
  answerWith(200, R"({"ref":"abcdefghijklmnop","name":"Pelmora","status":"ACTIVE_HEALTHY"})");
  service.waitUntilReady(create(), "sbp_0123abcd");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/organizations");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sbp_0123abcd");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_TRUE(requests[0].body.empty());
  for (const auto& request : requests) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) names.insert(name);
    const std::set<std::string> expected =
        request.method == "POST"
            ? std::set<std::string>{"host", "authorization", "accept", "content-type", "content-length"}
            : std::set<std::string>{"host", "authorization", "accept"};
    EXPECT_EQ(names, expected) << request.head;
  }

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/projects");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  // The name trimmed; slug and password exactly as given.
  EXPECT_EQ(requests[1].body,
            R"({"name":"Pelmora backup","organization_slug":"acme","db_pass":"  pass word 12",)"
            R"("region_selection":{"type":"smartGroup","code":"emea"}})");

  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].target, "/v1/projects/abcdefghijklmnop");
  EXPECT_EQ(requests[3].headers.at("authorization"), "Bearer sbp_0123abcd");
}

TEST_F(Supabase, MapsEveryAnswerToItsError) {
  struct Outcome {
    const char* name;
    Reply reply;
    std::optional<Case> expected;
  };
  const std::vector<Outcome> outcomes = {
      {"200", answer(200, "[]"), std::nullopt},
      {"201", answer(201, "[]"), std::nullopt},
      {"299", answer(299, "[]"), std::nullopt},
      {"400", answer(400, R"({"message":"bad"})"), Case::invalidInput},
      {"422", answer(422, "{}"), Case::invalidInput},
      {"401", answer(401, ""), Case::invalidToken},
      {"403", answer(403, "{}"), Case::forbidden},
      {"429", answer(429, "{}"), Case::rateLimited},
      {"404", answer(404, "{}"), Case::unavailable},
      {"500", answer(500, "{}"), Case::unavailable},
      {"503", answer(503, "[]"), Case::unavailable},
      {"304", answer(304, ""), Case::unavailable},
      // A redirect is not followed: the token would go with it.
      {"302", answer(302, "", {"Location: /v1/elsewhere"}), Case::unavailable},
      // The body of a failure is not read, however much of it comes.
      {"401 endless", Reply("HTTP/1.1 401 No\r\nConnection: close\r\n\r\n", false, true), Case::invalidToken},
      {"not HTTP", Reply("SSH-2.0-OpenSSH_9.2\r\n\r\n"), Case::unavailable},
      {"closed at once", Reply(""), Case::unavailable},
      {"cut short", Reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[]"), Case::unavailable},
      {"silent", Reply("", true), Case::unavailable},
      {"silent after the head", Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[", true), Case::unavailable},
  };
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    respond = [&outcome](const RecordedRequest& request) {
      return request.target == "/v1/elsewhere" ? Reply(answer(200, "[]")) : outcome.reply;
    };
    EXPECT_EQ(errorOf([this] { service.organizations("sbp_token"); }), outcome.expected);
  }

  SupabaseProjectService nowhere = service;
  nowhere.baseURL = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/v1";
  EXPECT_EQ(errorOf([&] { nowhere.organizations("sbp_token"); }), Case::unavailable);
}

TEST_F(Supabase, RefusesTokensAndAddressesThatCannotBeSentSafely) {
  for (const std::string& token :
       std::vector<std::string>{"", "  \n\t ", "sbp_abc\r\nX-Injected: 1", std::string("sbp\0abc", 7), "sbp\x7F"}) {
    EXPECT_EQ(errorOf([&] { service.organizations(token); }), Case::invalidToken);
  }
  // Plain HTTP only to the loopback address, written as one of its three
  // spellings; and only HTTP(S). The other spellings below reach this server.
  const std::string port = std::to_string(server.port());
  for (const std::string& base :
       std::vector<std::string>{"ftp://127.0.0.1:" + port + "/v1", "http://user:pw@127.0.0.1:" + port + "/v1",
                                "http://127.0.0.1.example:" + port + "/v1", "not a url",
                                "http://[::ffff:127.0.0.1]:" + port + "/v1", "http://127.1:" + port + "/v1",
                                "http://2130706433:" + port + "/v1"}) {
    SupabaseProjectService elsewhere = service;
    elsewhere.baseURL = base;
    EXPECT_EQ(errorOf([&] { elsewhere.organizations("sbp_token"); }), Case::unavailable) << base;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Supabase, DecodesOnlyCompleteAnswers) {
  answerWith(200, R"([{"id":"1","slug":"acme","name":"Acme","plan":"free"},{"id":"2","slug":"b","name":"B"}])");
  EXPECT_EQ(service.organizations("sbp_token"),
            (std::vector<SupabaseOrganization>{{"1", "acme", "Acme"}, {"2", "b", "B"}}));
  for (const std::string body : {R"([{"id":"1","name":"Acme"}])", R"([{"id":1,"slug":"acme","name":"Acme"}])",
                                 R"({"id":"1","slug":"acme","name":"Acme"})", R"([null])", "[", ""}) {
    answerWith(200, body);
    EXPECT_EQ(errorOf([this] { service.organizations("sbp_token"); }), Case::invalidResponse) << body;
  }
  // A valid answer, but longer than anything the API sends: not read to its end.
  answerWith(200, "[" + std::string(SupabaseProjectService::maximumResponseSize, ' ') + "]");
  EXPECT_EQ(errorOf([this] { service.organizations("sbp_token"); }), Case::invalidResponse);

  answerWith(201, R"({"ref":"abc123","name":"P","status":"COMING_UP","database":null})");
  EXPECT_EQ(create().database, std::nullopt);
  answerWith(201, R"({"ref":"abc123","name":"P","status":"COMING_UP","database":{"host":null,"version":"15"}})");
  EXPECT_EQ(create().database, SupabaseProject::Database{});
  answerWith(201, R"({"ref":"abc123","name":"P","status":"COMING_UP","database":{"host":"db.abc123.supabase.co"}})");
  EXPECT_EQ(create().database->host, "db.abc123.supabase.co");

  // A reference goes into paths and host names: plain lower-case letters and digits only.
  for (const std::string body : {
           R"({"ref":"","name":"P","status":"COMING_UP"})",
           R"({"ref":"ABC","name":"P","status":"COMING_UP"})",
           R"({"ref":"../organizations","name":"P","status":"COMING_UP"})",
           R"({"ref":"abc.evil.com","name":"P","status":"COMING_UP"})",
           R"({"ref":"abc","name":"P"})",
           R"({"ref":"abc","name":"P","status":"COMING_UP","database":"db.abc.supabase.co"})",
           R"({"ref":"abc","name":"P","status":"COMING_UP","database":{"host":7}})",
       }) {
    answerWith(201, body);
    EXPECT_EQ(errorOf([this] { create(); }), Case::invalidResponse) << body;
  }
}

TEST_F(Supabase, ChecksANewProjectBeforeSendingIt) {
  answerWith(201, kProjectJSON);
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += "e\xCC\x81";  // e and a combining acute: one character
  struct Input {
    std::string slug;
    std::string name;
    std::string password;
    std::string region;
    bool accepted;
  };
  const std::vector<Input> inputs = {
      {"acme", longest, "twelve chars", "emea", true},
      {"acme", "  " + longest + "\n", "twelve chars", "americas", true},
      {"acme", longest + "e", "twelve chars", "apac", false},
      {"acme", " \n\t ", "twelve chars", "emea", false},
      {"", "Pelmora", "twelve chars", "emea", false},
      {"acme", "Pelmora", "eleven char", "emea", false},
      {"acme", "Pelmora", "  ten chars!", "emea", true},
      {"acme", "Pelmora", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "emea",
       false},
      {"acme", "Pelmora", "twelve chars", "EMEA", false},
      {"acme", "Pelmora", "twelve chars", "us-east-1", false},
      {"acme", "Pelmora", "twelve chars", "", false},
      {"acme", "Pelmora\xFF", "twelve chars", "emea", false},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name + " / " + input.password + " / " + input.region);
    const int before = server.connections();
    const auto error =
        errorOf([&] { service.createProject("sbp_token", input.slug, input.name, input.password, input.region); });
    if (input.accepted) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(server.connections(), before + 1);
    } else {
      EXPECT_EQ(error, Case::invalidInput);
      EXPECT_EQ(server.connections(), before);
    }
  }
}

TEST_F(Supabase, PollsUntilTheProjectIsActiveAtMostTwelveTimes) {
  std::atomic<int> polls = 0;
  const auto statusAnswers = [&](std::function<std::string(int poll)> reply) {
    polls = 0;
    respond = [&polls, reply](const RecordedRequest&) { return Reply(reply(++polls)); };
  };
  const SupabaseProject created{"abcdefghijklmnop", "Pelmora", "COMING_UP", std::nullopt};

  // Any status but exactly "ACTIVE_HEALTHY" only leads to the next poll.
  statusAnswers([](int poll) {
    return answer(200, std::string(R"({"ref":"abcdefghijklmnop","name":"P","status":")") +
                           (poll % 2 ? "active_healthy" : "INIT_FAILED") + "\"}");
  });
  EXPECT_EQ(errorOf([&] { service.waitUntilReady(created, "sbp_token"); }), Case::projectNotReady);
  EXPECT_EQ(polls, 12);

  // Ready at the last poll: that answer is the project, with its database host now.
  statusAnswers([](int poll) {
    return answer(200, poll < 12 ? R"({"ref":"abcdefghijklmnop","name":"P","status":"COMING_UP"})"
                                 : R"({"ref":"abcdefghijklmnop","name":"P","status":"ACTIVE_HEALTHY",)"
                                   R"("database":{"host":"db.abcdefghijklmnop.supabase.co"}})");
  });
  const SupabaseProject ready = service.waitUntilReady(created, "sbp_token");
  EXPECT_EQ(polls, 12);
  EXPECT_EQ(ready.status, "ACTIVE_HEALTHY");
  EXPECT_EQ(ready.database->host, "db.abcdefghijklmnop.supabase.co");

  // The first failing poll ends the wait with its own error.
  for (const auto& [status, expected] : std::vector<std::pair<int, Case>>{
           {404, Case::unavailable}, {500, Case::unavailable}, {401, Case::invalidToken}}) {
    statusAnswers([status = status](int poll) {
      return poll < 3 ? answer(200, R"({"ref":"abcdefghijklmnop","name":"P","status":"COMING_UP"})")
                      : answer(status, "{}");
    });
    EXPECT_EQ(errorOf([&] { service.waitUntilReady(created, "sbp_token"); }), expected);
    EXPECT_EQ(polls, 3);
  }

  // A reference that is not plain is not put into a path.
  const int before = server.connections();
  EXPECT_EQ(errorOf([&] { service.waitUntilReady({"abc/../x", "P", "COMING_UP", std::nullopt}, "sbp_token"); }),
            Case::invalidResponse);
  EXPECT_EQ(server.connections(), before);
}

TEST_F(Supabase, CancellingDuringAPauseEndsTheWait) {
  answerWith(200, R"({"ref":"abcdefghijklmnop","name":"P","status":"COMING_UP"})");
  auto cancellation = std::make_shared<TaskCancellation>();
  SupabaseProjectService waiting = service;
  waiting.pollInterval = 1h;
  waiting.cancellation = cancellation;
  std::thread canceller([this, cancellation] {
    // Once the first answer is out, the client is soon in its hour-long pause.
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);
    cancellation->cancel();
  });
  EXPECT_THROW(waiting.waitUntilReady({"abcdefghijklmnop", "P", "COMING_UP", std::nullopt}, "sbp_token"),
               CancellationError);
  canceller.join();
  // Already cancelled: a request is not made to wait either.
  EXPECT_EQ(errorOf([&] { waiting.organizations("sbp_token"); }), Case::unavailable);
}

TEST(SupabaseProject, BuildsTheConnectionStringOfItsDatabase) {
  const SupabaseProject bare{"abcdefghijklmnop", "P", "ACTIVE_HEALTHY", std::nullopt};
  EXPECT_EQ(bare.postgresURL("0123456789ABCDEF"),
            "postgresql://postgres:0123456789ABCDEF@db.abcdefghijklmnop.supabase.co:5432/postgres?sslmode=require");
  SupabaseProject nullHost = bare;
  nullHost.database = SupabaseProject::Database{};
  EXPECT_EQ(nullHost.postgresURL("pw"), "postgresql://postgres:pw@db.abcdefghijklmnop.supabase.co:5432/postgres?sslmode=require");
  SupabaseProject reported = bare;
  reported.database = SupabaseProject::Database{"db-pooled.eu-1.supabase.co"};
  EXPECT_EQ(reported.postgresURL("pw"), "postgresql://postgres:pw@db-pooled.eu-1.supabase.co:5432/postgres?sslmode=require");

  for (const std::string host : {"db.example.com", "", ".supabase.co", "db.abc.supabase.com", "DB.ABC.SUPABASE.CO",
                                 "evil.com/.supabase.co", "x@evil.com:1/a.supabase.co", "evil.com?.supabase.co",
                                 "a..supabase.co"}) {
    SupabaseProject outside = bare;
    outside.database = SupabaseProject::Database{host};
    EXPECT_EQ(errorOf([&] { outside.postgresURL("pw"); }), Case::invalidResponse) << host;
  }
  for (const std::string ref : {"", "ABC", "abc.evil.com/x"}) {
    const SupabaseProject badReference{ref, "P", "ACTIVE_HEALTHY", std::nullopt};
    EXPECT_EQ(errorOf([&] { badReference.postgresURL("pw"); }), Case::invalidResponse) << ref;
  }

  // Passwords are encoded for the user information and read back unchanged.
  const std::vector<std::pair<std::string, std::string>> passwords = {
      {"p@ss:w/rd", "p%40ss%3Aw%2Frd"},
      {"100% sure?#", "100%25%20sure%3F%23"},
      {"keep-._~!$&'()*+,;=", "keep-._~!$&'()*+,;="},
      {"\xC3\xA9[]\"<>\\", "%C3%A9%5B%5D%22%3C%3E%5C"},
  };
  for (const auto& [password, encoded] : passwords) {
    SCOPED_TRACE(password);
    const std::string url = bare.postgresURL(password);
    EXPECT_EQ(url, "postgresql://postgres:" + encoded + "@db.abcdefghijklmnop.supabase.co:5432/postgres?sslmode=require");
    const PostgresBackupConnection connection(url);
    EXPECT_EQ(connection.password, password);
    EXPECT_EQ(connection.username, "postgres");
    EXPECT_EQ(connection.host, "db.abcdefghijklmnop.supabase.co");
    EXPECT_EQ(connection.port, 5432);
    EXPECT_EQ(connection.database, "postgres");
    EXPECT_FALSE(connection.allowsLocalPlaintext);
    EXPECT_EQ(connection.caCertificatePath, std::nullopt);
  }
}

}  // namespace
