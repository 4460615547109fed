// The audit log's writer and reader against the JSON tree they replace: the
// bytes must be exactly the tree's sorted dump (the MAC and the stored envelope
// depend on them), and whatever the direct reader accepts it must read exactly
// as the tree reading does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/JSONCoding.h"
#include "VostrandCore/Keychain/AuditCoding.h"

using namespace vostrand;
using json = nlohmann::json;

namespace {

// Compact dump with non-ASCII kept as raw UTF-8, and malformed UTF-8 replaced by U+FFFD instead of
// throwing. nlohmann::json keeps object keys in a sorted map, so this is the sorted form.
std::string treeDump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Two keys, so the dump puts "events" before "version".
json payloadTree(std::int64_t version, const std::vector<AuditEvent>& events) {
  return json{{"version", version}, {"events", AuditEvent::listToJSON(events)}};
}

// After sorting, "mac" (Base64 of the bytes) comes before "payload".
std::string envelopeTree(const Bytes& mac, const json& payload) {
  return treeDump(json{{"payload", payload}, {"mac", Base64::encode(mac)}});
}

// The reading that the vault did before the direct reader: a tree, then the
// records' own decoding. None where it refuses the text.
std::optional<AuditCoding::Envelope> treeDecode(std::string_view text) {
  // Both refusal kinds become nullopt; any other exception escapes and fails the test.
  try {
    return AuditCoding::decodeEnvelopeTree(text);
  } catch (const DecodingError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The same wrapper around the reader under test, so results compare as optionals.
std::optional<AuditCoding::Envelope> decode(std::string_view text) {
  try {
    return AuditCoding::decodeEnvelope(text);
  } catch (const DecodingError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Generates events with every field present and absent and texts from pieces
// that exercise the escaping: quotes, backslashes, control characters, DEL,
// text outside ASCII and, unless `validText` is set, malformed UTF-8.
class EventGenerator {
 public:
  // A fixed seed makes each test draw the same sequence on a given standard library.
  explicit EventGenerator(std::uint32_t seed) : random_(seed) {}

  std::string text(bool validText) {
    static const std::vector<std::string> valid{
        "otp", "accounts", "allowed", "denied", "issued", "/v1/otp", "Bank: alice@example.com", " ", "\"", "\\",
        "/", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f", "\x7f", "é", "Bänk", "“me”", "🙂", "中文", "\u00a0",
        "\u200b", "\xef\xbf\xbd", "\xf4\x8f\xbf\xbf", "\xee\x80\x80", "\xed\x9f\xbf", "\\u0041", "null", "0"};
    static const std::vector<std::string> invalid{
        "\xc0\xaf", "\xc1\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x82",
        "\xf0\x9f\x99", "\x80", "\xbf", "\xfe", "\xff", "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xc2"};
    std::string result;
    // Zero to five pieces, so an empty text is possible.
    const int pieces = pick(0, 5);
    for (int i = 0; i < pieces; ++i) {
      const int kind = pick(0, 9);
      // Kinds 0 and 1 insert a malformed sequence or an arbitrary byte only when validText is
      // false; otherwise they fall through to the valid list. Kind 2 is one printable ASCII
      // character.
      if (!validText && kind == 0) {
        result += invalid[static_cast<std::size_t>(pick(0, static_cast<int>(invalid.size()) - 1))];
      } else if (!validText && kind == 1) {
        result += static_cast<char>(pick(0, 255));
      } else if (kind == 2) {
        result += static_cast<char>(pick(0x20, 0x7e));
      } else {
        result += valid[static_cast<std::size_t>(pick(0, static_cast<int>(valid.size()) - 1))];
      }
    }
    return result;
  }

  // any allows NaN and infinities, finite leaves them out, and present draws only from 0 to 1.5e9.
  enum class Times { any, finite, present };

  // Seconds since 2001 of every shape the number writer has: fractions, whole
  // numbers, negatives, exponents, NaN and infinity; `present` keeps to
  // instants from 2001 on, the ones the broker stamps.
  double seconds(Times times) {
    if (times == Times::present) {
      switch (pick(0, 2)) {
        // The 1.37 step plus a fixed fraction gives long decimal expansions.
        case 0: return 800'000'000.0 + pick(0, 1'000'000) * 1.37 + 0.123456789;
        case 1: return std::uniform_real_distribution<double>(0, 1.5e9)(random_);
        default: return static_cast<double>(pick(0, 1'500'000'000));
      }
    }
    // For finite the range stops at 8, so cases 9 and the default (NaN, plus or minus infinity)
    // never occur.
    switch (pick(0, times == Times::finite ? 8 : 10)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return static_cast<double>(pick(-1'000'000, 1'000'000'000));
      case 3: return std::uniform_real_distribution<double>(-1e9, 1e10)(random_);
      case 4: return 800'000'000.0 + pick(0, 1'000'000) * 1.37 + 0.123456789;
      // A mantissa in [0.5, 1) scaled by 2^-1074 to 2^1023 spans magnitudes from subnormal to near
      // the maximum.
      case 5: return std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(random_), pick(-1074, 1023));
      case 6: return -std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(random_), pick(-60, 80));
      // Small multiples of the smallest subnormal.
      case 7: return std::numeric_limits<double>::denorm_min() * pick(1, 1000);
      case 8: return pick(0, 1) ? std::numeric_limits<double>::max() : 1e15 + pick(0, 9);
      case 9: return std::numeric_limits<double>::quiet_NaN();
      default: return pick(0, 1) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }
  }

  AuditEvent event(bool validText, Times times) {
    AuditEvent event;
    event.id = UUID::random();
    // The seconds count from the reference epoch, not from 1970.
    event.timestamp = Date::fromReferenceDate(seconds(times));
    // Each optional id is present about half the time, so every present and absent combination
    // occurs.
    if (pick(0, 1)) event.agentID = UUID::random();
    if (pick(0, 1)) event.accountID = UUID::random();
    if (pick(0, 1)) event.requestID = UUID::random();
    event.action = text(validText);
    event.policyDecision = text(validText);
    if (pick(0, 1)) event.approvalMode = GrantModes::allCases[static_cast<std::size_t>(pick(0, 2))];
    event.result = text(validText);
    if (pick(0, 1)) {
      std::vector<AuditAccount> accounts;
      // The count may be zero, so an empty account list appears alongside an absent one.
      for (int i = pick(0, 3); i > 0; --i) accounts.push_back(AuditAccount{UUID::random(), text(validText)});
      event.accounts = std::move(accounts);
    }
    return event;
  }

  std::vector<AuditEvent> events(int count, bool validText, Times times) {
    std::vector<AuditEvent> result;
    for (int i = 0; i < count; ++i) result.push_back(event(validText, times));
    return result;
  }

  Bytes mac() {
    Bytes bytes(32);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(pick(0, 255));
    return bytes;
  }

  // Both bounds are inclusive.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  std::mt19937 random_;
};

// Whether the envelope text holds a \u escape, which only the tree reads.
bool hasUnicodeEscape(const std::string& text) { return text.find("\\u") != std::string::npos; }

}  // namespace

TEST(AuditCodingTest, PayloadAndEnvelopeAreTheTreesSortedDump) {
  // The buffer starts with unrelated text, so the checks below show that writeEnvelope replaces it
  // rather than appending.
  EventGenerator generator(20261214);
  std::string reused = "what the buffer held before";
  for (int round = 0; round < 400; ++round) {
    // Events may carry malformed UTF-8, NaN and infinities, so the writer's replacements and
    // number forms are compared with the tree.
    const auto events = generator.events(generator.pick(0, 6), false, EventGenerator::Times::any);
    // Round 0 gives the int64 minimum itself and round 50 the minimum plus 50; round 7 gives -7;
    // round 350 takes the first branch; other rounds give 1.
    const std::int64_t version = round % 50 == 0 ? std::numeric_limits<std::int64_t>::min() + round
                                 : round % 7 == 0 ? -round
                                                  : 1;
    const std::string payload = AuditCoding::encodePayload(version, events);
    ASSERT_EQ(payload, treeDump(payloadTree(version, events))) << "round " << round;

    const Bytes mac = generator.mac();
    // The envelope embeds the payload text unchanged.
    ASSERT_EQ(AuditCoding::encodeEnvelope(mac, payload), envelopeTree(mac, payloadTree(version, events)))
        << "round " << round;

    // In one pass, into a buffer that held another log: the MAC is asked of
    // exactly the payload's bytes.
    std::string sealed;
    // The callback receives the payload bytes and returns the MAC; capturing them checks that the
    // MAC covers exactly those bytes.
    AuditCoding::writeEnvelope(reused, version, events, [&](std::string_view bytes) {
      sealed = bytes;
      return mac;
    });
    ASSERT_EQ(sealed, payload) << "round " << round;
    ASSERT_EQ(reused, AuditCoding::encodeEnvelope(mac, payload)) << "round " << round;
  }
  // A full log of typical events, and an empty one.
  const auto full = generator.events(500, true, EventGenerator::Times::present);
  EXPECT_EQ(AuditCoding::encodePayload(1, full), treeDump(payloadTree(1, full)));
  // appendPayload keeps what the string held and adds the payload after it.
  std::string appended = "head:";
  AuditCoding::appendPayload(appended, 1, full);
  EXPECT_EQ(appended, "head:" + treeDump(payloadTree(1, full)));
  EXPECT_EQ(AuditCoding::encodePayload(1, {}), "{\"events\":[],\"version\":1}");
  // 32 bytes encode to 44 Base64 characters ending in one '='.
  EXPECT_EQ(AuditCoding::encodeEnvelope(Bytes(32, 0xFF), AuditCoding::encodePayload(1, {})),
            "{\"mac\":\"//////////////////////////////////////////8=\",\"payload\":{\"events\":[],\"version\":1}}");
}

TEST(AuditCodingTest, ReadingTheCanonicalFormGivesWhatTheTreeGives) {
  EventGenerator generator(7);
  int direct = 0;
  for (int round = 0; round < 300; ++round) {
    // Malformed UTF-8 is written as U+FFFD, so the events read back are
    // compared with the tree's reading of the same bytes, not with the input.
    const auto events = generator.events(generator.pick(0, 6), round % 2 == 0, EventGenerator::Times::present);
    const std::string payload = AuditCoding::encodePayload(1, events);
    const std::string envelope = AuditCoding::encodeEnvelope(generator.mac(), payload);

    const auto expected = treeDecode(envelope);
    // The tree must accept everything the writer produced.
    ASSERT_TRUE(expected.has_value()) << envelope;
    // The direct reader may decline a layout; an empty result here means it passed the text on,
    // not that the text is invalid.
    const auto fast = AuditCoding::decodeCanonicalEnvelope(envelope);
    if (!hasUnicodeEscape(envelope)) {
      ASSERT_TRUE(fast.has_value()) << envelope;
      ++direct;
    }
    if (fast) {
      ASSERT_EQ(*fast, *expected) << envelope;
    }
    // The full reader must match the tree whichever path it takes.
    const auto decoded = AuditCoding::decodeEnvelope(envelope);
    ASSERT_EQ(decoded, *expected) << envelope;

    // Encoding what was read gives the same bytes again: the MAC check relies on it.
    ASSERT_EQ(AuditCoding::encodePayload(decoded.version, decoded.events), payload) << envelope;
    // Only valid-text rounds can match the input, because malformed bytes came back as U+FFFD.
    if (round % 2 == 0) {
      EXPECT_EQ(decoded.events, events);
    }
  }
  // More than 50 of the 300 rounds must be read directly, so the fast path is actually exercised.
  EXPECT_GT(direct, 50);
}

TEST(AuditCodingTest, OtherLayoutsAndMalformedTextReadAsTheTreeReadsThem) {
  const std::string mac = "\"" + Base64::encode(Bytes(32, 7)) + "\"";
  const std::string id = "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"";
  const std::string event = "{\"action\":\"otp\",\"id\":" + id +
                            ",\"policyDecision\":\"allowed\",\"result\":\"issued\",\"timestamp\":12.5}";
  // The version is spliced in as raw JSON text, so non-integer and quoted forms can be tried.
  auto envelope = [&](const std::string& events, const std::string& version = "1") {
    return "{\"mac\":" + mac + ",\"payload\":{\"events\":[" + events + "],\"version\":" + version + "}}";
  };
  // Replaces the first occurrence of from in the event. For example, withEvent("{",
  // "{\"accounts\":[],") puts accounts first, which keeps the keys sorted.
  auto withEvent = [&](const std::string& from, const std::string& to) {
    std::string changed = event;
    changed.replace(changed.find(from), from.size(), to);
    return envelope(changed);
  };

  // readsDirectly says whether the direct reader accepts the text; valid says whether the tree
  // does.
  struct Case {
    std::string text;
    bool readsDirectly;
    bool valid;
  };
  const std::vector<Case> cases{
      {envelope(event), true, true},
      {envelope(event + "," + event), true, true},
      {envelope(""), true, true},
      {envelope(event, "2"), true, true},
      {envelope(event, "-1"), true, true},
      {withEvent("12.5", "12"), true, true},
      {withEvent("12.5", "-0"), true, true},
      {withEvent("12.5", "1.5e3"), true, true},
      {withEvent("12.5", "1E-3"), true, true},
      {withEvent("\"otp\"", "\"o\\/t\\tp\\\"\\\\\""), true, true},
      {withEvent("\"otp\"", "\"\\u006ftp\""), false, true},
      {withEvent(id, "\"0f8fad5b-d9cb-469f-a165-70867728950e\""), true, true},
      {withEvent("{", "{\"accounts\":[{\"id\":" + id + ",\"label\":\"Bänk\"}],"), true, true},
      {withEvent("{", "{\"accounts\":[],"), true, true},
      {withEvent("{", "{\"accounts\":null,"), false, true},
      {withEvent("{", "{\"agentID\":null,"), false, true},
      {withEvent("{", "{\"zzz\":[1,{}],"), false, true},
      {withEvent(",\"id\"", ",\"approvalMode\":\"auto\",\"id\""), true, true},
      {withEvent(",\"id\"", ",\"approvalMode\":\"never\",\"id\""), false, false},
      {withEvent(",\"id\"", ",\"agentID\":\"not-a-uuid\",\"id\""), false, false},
      {withEvent("{", "{\"accounts\":[{\"label\":\"x\",\"id\":" + id + "}],"), false, true},
      {withEvent("{", "{\"accounts\":[{\"id\":" + id + "}],"), false, false},
      {withEvent("{", "{\"accounts\":{},"), false, false},
      // Keys missing, twice or out of order: only the tree reads them (the last one wins).
      {withEvent("{\"action\":\"otp\",", "{"), false, false},
      {withEvent(",\"timestamp\":12.5", ""), false, false},
      {withEvent("\"result\":\"issued\",", "\"result\":\"issued\",\"result\":\"denied\","), false, true},
      {withEvent("{\"action\":\"otp\",", "{\"id\":" + id + ",\"action\":\"otp\","), false, true},
      {withEvent("12.5", "\"12.5\""), false, false},
      {withEvent("12.5", "012"), false, false},
      {withEvent("12.5", "1e999"), false, false},
      {withEvent("12.5", "1e-999"), false, true},
      {withEvent("12.5", "99999999999999999999"), false, true},
      {withEvent("12.5", "12."), false, false},
      {withEvent("\"otp\"", "\"o\x01tp\""), false, false},
      {withEvent("\"otp\"", "\"o\xc0\xafp\""), false, false},
      {withEvent("\"otp\"", "\"o\xed\xa0\x80p\""), false, false},
      {withEvent("\"otp\"", "\"o\x7fp\""), true, true},
      {envelope(event, "1.0"), false, true},
      {envelope(event, "1e0"), false, true},
      {envelope(event, "\"1\""), false, false},
      {envelope(event) + " ", false, true},
      {envelope(event) + "x", false, false},
      {" " + envelope(event), false, true},
      {"\xef\xbb\xbf" + envelope(event), false, true},
      {"{\"payload\":{\"version\":1,\"events\":[" + event + "]},\"mac\":" + mac + "}", false, true},
      {"{ \"mac\" : " + mac + " , \"payload\" : { \"events\" : [ " + event + " ] , \"version\" : 1 } }", false, true},
      {"{\"mac\":\"abc\",\"payload\":{\"events\":[],\"version\":1}}", false, false},
      {"{\"mac\":" + mac + ",\"payload\":{\"events\":[]}}", false, false},
      {"{\"mac\":" + mac + ",\"payload\":{\"events\":[],\"version\":1},\"extra\":true}", false, true},
      {envelope(event).substr(0, 40), false, false},
      {"", false, false},
      {"[]", false, false},
  };
  // For each case, the tree's acceptance matches valid, the direct reader's matches readsDirectly,
  // and decode returns exactly the tree's result, including refusals.
  for (const Case& item : cases) {
    const auto expected = treeDecode(item.text);
    EXPECT_EQ(expected.has_value(), item.valid) << item.text;
    const auto fast = AuditCoding::decodeCanonicalEnvelope(item.text);
    EXPECT_EQ(fast.has_value(), item.readsDirectly) << item.text;
    if (fast && expected) {
      EXPECT_EQ(*fast, *expected) << item.text;
    }
    EXPECT_EQ(decode(item.text), expected) << item.text;
  }
}

TEST(AuditCodingTest, MutatedEnvelopesReadAsTheTreeReadsThem) {
  // Whatever the direct reader accepts, the tree accepts with the same result;
  // whatever it passes on, the full reading decides exactly as the tree does.
  EventGenerator generator(99);
  // One byte is drawn at a time, so the multi-byte sequences in this string are usually split into
  // single bytes.
  const std::string alphabet = "{}[]:,\"\\/-+.0123456789eEnutlabcfrsAF u\x01\x7f\xc3\xa9\xe2\x82\xac\xed\xa0\x80\xff";
  int acceptedMutations = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto events = generator.events(generator.pick(0, 3), true, EventGenerator::Times::finite);
    std::string text = AuditCoding::encodeEnvelope(generator.mac(), AuditCoding::encodePayload(1, events));
    // One to three edits: replace, insert or delete one byte, or delete up to 40.
    // std::string::erase stops at the end when the count runs past it.
    for (int edits = generator.pick(1, 3); edits > 0; --edits) {
      const auto at = static_cast<std::size_t>(generator.pick(0, static_cast<int>(text.size()) - 1));
      const char c = alphabet[static_cast<std::size_t>(generator.pick(0, static_cast<int>(alphabet.size()) - 1))];
      switch (generator.pick(0, 3)) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        case 2: text.erase(at, 1); break;
        default: text.erase(at, static_cast<std::size_t>(generator.pick(1, 40))); break;
      }
    }
    const auto expected = treeDecode(text);
    const auto fast = AuditCoding::decodeCanonicalEnvelope(text);
    // Any mutated text the direct reader accepts must be accepted by the tree with an equal
    // result.
    if (fast) {
      ++acceptedMutations;
      ASSERT_TRUE(expected.has_value()) << text;
      ASSERT_EQ(*fast, *expected) << text;
    }
    // Whether or not the direct reader took it, the full reader accepts or refuses exactly as the
    // tree does.
    ASSERT_EQ(decode(text), expected) << text;
  }
  // Some edits keep the layout (a digit or a letter of a text changed).
  EXPECT_GT(acceptedMutations, 25);
}
