// The strict field check that request bodies pass before they are decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VostrandCore/LocalAPI/StrictFields.h"

namespace {

using vostrand::strictFields;

const std::vector<std::string_view> twoKeys{"a", "b"};

bool check(const std::string& body, const std::vector<std::string_view>& required = twoKeys) {
  return strictFields(vostrand::byteView(body), required);
}

TEST(StrictFields, AcceptsFlatObjectsWithExactlyTheRequiredKeys) {
  for (const std::string& body : std::vector<std::string>{
           R"({"a":1,"b":"x"})",
           R"({"b":"x","a":1})",
           " \t\r\n{ \"a\" : 1 , \"b\" : \"x\" } \n",
           R"({"a":"esc\"aped \\ \u00e9","b":null})",
           R"({"a":true,"b":-1.5e3})",
           R"({"a":"","b":"caf)" "\xc3\xa9" R"("})",
           // Scalars are left to the decoder.
           R"({"a":1 2,"b":nope})",
       }) {
    EXPECT_TRUE(check(body)) << body;
  }
}

TEST(StrictFields, RefusesEverythingElse) {
  for (const std::string& body : std::vector<std::string>{
           std::string(),
           std::string("   "),
           std::string("{}"),
           std::string(R"({"a":1})"),                   // missing key
           std::string(R"({"a":1,"b":2,"c":3})"),       // extra key
           std::string(R"({"a":1,"a":2})"),             // repeated key
           std::string(R"({"a":1,"b":2,"a":3})"),
           std::string(R"({"a":1,"b":2,})"),            // trailing comma
           std::string(R"({"a":1,"b":2} x)"),           // text after the object
           std::string(R"({"a":1,"b":2}{})"),
           std::string(R"({"a":{"x":1},"b":2})"),       // nested object
           std::string(R"({"a":[1],"b":2})"),           // nested array
           std::string(R"({"a":1,"b":2 [})"),
           std::string(R"({"\u0061":1,"b":2})"),        // escaped key
           std::string(R"({"a":1,"b)"),                 // unterminated key
           std::string(R"({"a":1,"b":"x)"),             // unterminated string
           std::string(R"({"a":1,"b":"x\)"),            // backslash as last byte
           std::string(R"({"a":1,"b":})"),              // empty value
           std::string(R"({"a":1,"b":2)"),              // no closing brace
           std::string(R"({"a":1,"b")"),
           std::string(R"({"a" 1,"b":2})"),             // no colon
           std::string(R"({"a":1;"b":2})"),
           std::string(R"([{"a":1,"b":2}])"),
           std::string(R"({a:1,"b":2})"),
           std::string("{\"a\":\"\xff\",\"b\":2}"),     // value not UTF-8
           std::string("{\"a\xff\":1,\"b\":2}"),        // key not UTF-8
           std::string("\xef\xbb\xbf{\"a\":1,\"b\":2}"),  // byte-order mark
           std::string("{\"a\":1,\"b\":2}\v"),          // not JSON whitespace
       }) {
    EXPECT_FALSE(check(body)) << body;
  }
}

TEST(StrictFields, UsesTheGivenKeySet) {
  const std::vector<std::string_view> signedFields{"protocol_version", "agent_id", "request_id",
                                                   "timestamp",        "nonce",    "session_id",
                                                   "operation",        "purpose",  "signature"};
  std::string body =
      R"({"protocol_version":1,"agent_id":"A","request_id":"R","timestamp":1,"nonce":"n","session_id":"S",)"
      R"("operation":"accounts","purpose":"","signature":"c2ln"})";
  EXPECT_TRUE(check(body, signedFields));
  EXPECT_FALSE(check(body.substr(0, body.size() - 1) + R"(,"account_id":"X"})", signedFields));
}

}  // namespace
