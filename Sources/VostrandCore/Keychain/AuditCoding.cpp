#include "VostrandCore/Keychain/AuditCoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/JSONCoding.h"

namespace vostrand::AuditCoding {

namespace {

using json = nlohmann::json;

// The keys of a stored event, in the sorted order in which they are written.
enum EventKey { accountIDKey, accountsKey, actionKey, agentIDKey, approvalModeKey, idKey, policyDecisionKey,
                requestIDKey, resultKey, timestampKey };
constexpr std::array<std::string_view, 10> eventKeys{"accountID", "accounts",       "action",    "agentID",
                                                     "approvalMode", "id",       "policyDecision", "requestID",
                                                     "result",    "timestamp"};
constexpr unsigned requiredEventKeys =
    1u << idKey | 1u << timestampKey | 1u << actionKey | 1u << policyDecisionKey | 1u << resultKey;

// The length of the well-formed UTF-8 sequence that starts at s[i] with a byte
// of 0x80 or more, or 0 when there is none (overlong forms, surrogates, code
// points past U+10FFFF, cut-off sequences).
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t i, std::size_t n) {
  auto within = [&](std::size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i + k < n && s[i + k] >= low && s[i + k] <= high;
  };
  const unsigned char lead = s[i];
  if (lead >= 0xC2 && lead <= 0xDF) return within(1) ? 2 : 0;
  if (lead == 0xE0) return within(1, 0xA0) && within(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return within(1) && within(2) ? 3 : 0;
  if (lead == 0xED) return within(1, 0x80, 0x9F) && within(2) ? 3 : 0;
  if (lead == 0xF0) return within(1, 0x90) && within(2) && within(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return within(1) && within(2) && within(3) ? 4 : 0;
  if (lead == 0xF4) return within(1, 0x80, 0x8F) && within(2) && within(3) ? 4 : 0;
  return 0;
}

// --- Writing ---

// Text that the library writes between the quotes byte for byte: well-formed
// UTF-8 with no quote, backslash or control character (DEL is not escaped).
bool isVerbatim(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char byte = s[i];
    if (byte < 0x80) {
      if (byte < 0x20 || byte == '"' || byte == '\\') return false;
      ++i;
    } else {
      const std::size_t length = utf8SequenceLength(s, i, n);
      if (length == 0) return false;
      i += length;
    }
  }
  return true;
}

void appendString(std::string& out, std::string_view text) {
  if (isVerbatim(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Escapes and invalid UTF-8 (an action cut from an outside path) are rare:
  // the library writes those itself, so they come out exactly as before.
  out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

void appendUUID(std::string& out, const UUID& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char text[38];
  std::size_t at = 0;
  text[at++] = '"';
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = digits[id.bytes[i] >> 4];
    text[at++] = digits[id.bytes[i] & 0x0F];
  }
  text[at++] = '"';
  out.append(text, at);
}

// As the library writes a floating-point number: its shortest round-trip
// digits, "null" for NaN and infinities.
void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 64> buffer{};
  const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void appendInteger(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
}

void appendEvent(std::string& out, const AuditEvent& event) {
  out += '{';
  if (event.accountID) {
    out += "\"accountID\":";
    appendUUID(out, *event.accountID);
    out += ',';
  }
  if (event.accounts) {
    out += "\"accounts\":[";
    bool first = true;
    for (const AuditAccount& account : *event.accounts) {
      if (!first) out += ',';
      first = false;
      out += "{\"id\":";
      appendUUID(out, account.id);
      out += ",\"label\":";
      appendString(out, account.label);
      out += '}';
    }
    out += "],";
  }
  out += "\"action\":";
  appendString(out, event.action);
  if (event.agentID) {
    out += ",\"agentID\":";
    appendUUID(out, *event.agentID);
  }
  if (event.approvalMode) {
    out += ",\"approvalMode\":";
    appendString(out, GrantModes::rawValue(*event.approvalMode));
  }
  out += ",\"id\":";
  appendUUID(out, event.id);
  out += ",\"policyDecision\":";
  appendString(out, event.policyDecision);
  if (event.requestID) {
    out += ",\"requestID\":";
    appendUUID(out, *event.requestID);
  }
  out += ",\"result\":";
  appendString(out, event.result);
  out += ",\"timestamp\":";
  appendNumber(out, event.timestamp.secondsSinceReferenceDate());
  out += '}';
}

// --- Reading ---

// Reads the canonical layout; every step answers false or none at the first
// byte it does not expect, and the whole text is then read through a tree.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }

  bool take(char c) {
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }

  bool take(std::string_view literal) {
    if (text_.compare(position_, literal.size(), literal) != 0) return false;
    position_ += literal.size();
    return true;
  }

  // A JSON string as the library's parser reads it; none for a \u escape.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    std::string value;
    std::size_t runStart = position_;
    while (position_ < n) {
      const unsigned char byte = s[position_];
      if (byte == '"') {
        value.append(text_, runStart, position_ - runStart);
        ++position_;
        return value;
      }
      if (byte == '\\') {
        value.append(text_, runStart, position_ - runStart);
        if (position_ + 1 >= n) return std::nullopt;
        switch (text_[position_ + 1]) {
          case '"': value += '"'; break;
          case '\\': value += '\\'; break;
          case '/': value += '/'; break;
          case 'b': value += '\b'; break;
          case 'f': value += '\f'; break;
          case 'n': value += '\n'; break;
          case 'r': value += '\r'; break;
          case 't': value += '\t'; break;
          default: return std::nullopt;
        }
        position_ += 2;
        runStart = position_;
      } else if (byte < 0x20) {
        return std::nullopt;
      } else if (byte < 0x80) {
        ++position_;
      } else {
        const std::size_t length = utf8SequenceLength(s, position_, n);
        if (length == 0) return std::nullopt;
        position_ += length;
      }
    }
    return std::nullopt;
  }

  // A key: printable ASCII with nothing escaped (any other key is left to the tree).
  std::optional<std::string_view> plainKey() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] != '"') {
      const auto byte = static_cast<unsigned char>(text_[position_]);
      if (byte < 0x20 || byte >= 0x7F || byte == '\\') return std::nullopt;
      ++position_;
    }
    if (position_ >= text_.size()) return std::nullopt;
    return text_.substr(start, position_++ - start);
  }

  // A UUID text with nothing escaped, parsed as the tree reading parses it. A
  // valid one is 36 bytes between the quotes; any other string is not one
  // unless it has escapes, which are left to the tree.
  std::optional<UUID> uuid() {
    constexpr std::size_t length = 36;
    if (!take('"') || text_.size() - position_ <= length || text_[position_ + length] != '"') return std::nullopt;
    const auto id = UUID::parse(text_.substr(position_, length));
    position_ += length + 1;
    return id;
  }

  // A JSON number as a double: an integer token converts from its integer
  // value, any other from its text, both exactly as the library's parser and
  // get<double>() give it. Integers past 64 bits, and values past the range of
  // a double, are left to the tree.
  std::optional<double> number() {
    const std::size_t start = position_;
    bool isInteger = true;
    if (!integerPart()) return std::nullopt;
    if (take('.')) {
      isInteger = false;
      if (!digits()) return std::nullopt;
    }
    if (take('e') || take('E')) {
      isInteger = false;
      if (!take('+')) take('-');
      if (!digits()) return std::nullopt;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + position_;
    if (isInteger) {
      std::int64_t value = 0;
      const auto result = std::from_chars(first, last, value);
      if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
      return static_cast<double>(value);
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
  }

  // A JSON integer token within 64 bits.
  std::optional<std::int64_t> integer() {
    const std::size_t start = position_;
    if (!integerPart()) return std::nullopt;
    if (position_ < text_.size() &&
        (text_[position_] == '.' || text_[position_] == 'e' || text_[position_] == 'E')) {
      return std::nullopt;
    }
    std::int64_t value = 0;
    const char* last = text_.data() + position_;
    const auto result = std::from_chars(text_.data() + start, last, value);
    if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return value;
  }

 private:
  bool isDigit() const { return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9'; }

  bool digits() {
    if (!isDigit()) return false;
    while (isDigit()) ++position_;
    return true;
  }

  // "-"? ("0" | [1-9][0-9]*)
  bool integerPart() {
    take('-');
    if (take('0')) return true;
    if (!isDigit()) return false;
    return digits();
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

std::optional<std::vector<AuditAccount>> readAccounts(CanonicalReader& reader) {
  if (!reader.take('[')) return std::nullopt;
  std::vector<AuditAccount> accounts;
  if (reader.take(']')) return accounts;
  do {
    if (!reader.take("{\"id\":")) return std::nullopt;
    auto id = reader.uuid();
    if (!id || !reader.take(",\"label\":")) return std::nullopt;
    auto label = reader.string();
    if (!label || !reader.take('}')) return std::nullopt;
    accounts.push_back(AuditAccount{*id, std::move(*label)});
  } while (reader.take(','));
  if (!reader.take(']')) return std::nullopt;
  return accounts;
}

// One event with its keys in ascending order (so none twice), each known,
// and the required ones present; read into `event`.
bool readEvent(CanonicalReader& reader, AuditEvent& event) {
  if (!reader.take('{')) return false;
  std::size_t next = 0;
  unsigned seen = 0;
  do {
    const auto key = reader.plainKey();
    if (!key || !reader.take(':')) return false;
    // Only keys after the previous one may follow.
    while (next < eventKeys.size() && eventKeys[next] != *key) ++next;
    if (next == eventKeys.size()) return false;
    const int index = static_cast<int>(next++);
    seen |= 1u << index;

    switch (static_cast<EventKey>(index)) {
      case accountIDKey:
      case agentIDKey:
      case requestIDKey:
      case idKey: {
        const auto id = reader.uuid();
        if (!id) return false;
        if (index == accountIDKey) event.accountID = *id;
        if (index == agentIDKey) event.agentID = *id;
        if (index == requestIDKey) event.requestID = *id;
        if (index == idKey) event.id = *id;
        break;
      }
      case accountsKey: {
        auto accounts = readAccounts(reader);
        if (!accounts) return false;
        event.accounts = std::move(*accounts);
        break;
      }
      case actionKey:
      case policyDecisionKey:
      case resultKey: {
        auto text = reader.string();
        if (!text) return false;
        std::string& field = index == actionKey ? event.action
                             : index == resultKey ? event.result
                                                  : event.policyDecision;
        field = std::move(*text);
        break;
      }
      case approvalModeKey: {
        const auto text = reader.string();
        if (!text) return false;
        const auto mode = GrantModes::fromRawValue(*text);
        if (!mode) return false;
        event.approvalMode = *mode;
        break;
      }
      case timestampKey: {
        const auto seconds = reader.number();
        if (!seconds) return false;
        event.timestamp = Date::fromReferenceDate(*seconds);
        break;
      }
    }
  } while (reader.take(','));
  return reader.take('}') && (seen & requiredEventKeys) == requiredEventKeys;
}

// About the bytes an event takes when none of its texts needs escaping (keys,
// quotes, UUIDs, the longest timestamp); enough to size a buffer once.
std::size_t estimatedSize(const AuditEvent& event) {
  constexpr std::size_t uuidField = 52;  // ,"requestID":"<36>"
  std::size_t size = 96 + uuidField;     // braces, the five required keys, the timestamp; id
  size += event.action.size() + event.policyDecision.size() + event.result.size();
  if (event.accountID) size += uuidField;
  if (event.agentID) size += uuidField;
  if (event.requestID) size += uuidField;
  if (event.approvalMode) size += 32;
  if (event.accounts) {
    size += 16;
    for (const AuditAccount& account : *event.accounts) size += 64 + account.label.size();
  }
  return size;
}

}  // namespace

std::string encodePayload(std::int64_t version, std::span<const AuditEvent> events) {
  std::string out;
  appendPayload(out, version, events);
  return out;
}

void appendPayload(std::string& out, std::int64_t version, std::span<const AuditEvent> events) {
  std::size_t size = 40;
  for (const AuditEvent& event : events) size += estimatedSize(event);
  out.reserve(out.size() + size);
  out += "{\"events\":[";
  bool first = true;
  for (const AuditEvent& event : events) {
    if (!first) out += ',';
    first = false;
    appendEvent(out, event);
  }
  out += "],\"version\":";
  appendInteger(out, version);
  out += '}';
}

std::string encodeEnvelope(ByteView mac, std::string_view payload) {
  const std::string macText = Base64::encode(mac);  // Base64 needs no escaping
  std::string out;
  out.reserve(payload.size() + macText.size() + 24);
  out += "{\"mac\":\"";
  out += macText;
  out += "\",\"payload\":";
  out += payload;
  out += '}';
  return out;
}

void writeEnvelope(std::string& out, std::int64_t version, std::span<const AuditEvent> events,
                   const std::function<Bytes(std::string_view payload)>& mac) {
  static constexpr std::string_view head = "{\"mac\":\"";
  static constexpr std::string_view middle = "\",\"payload\":";
  // Room for the Base64 of a 32-byte MAC; filled in once the payload is written.
  constexpr std::size_t macRoom = 44;
  out.clear();
  out += head;
  out.append(macRoom, '=');
  out += middle;
  const std::size_t payloadStart = out.size();
  appendPayload(out, version, events);
  const std::size_t payloadSize = out.size() - payloadStart;
  out += '}';
  const std::string macText = Base64::encode(mac(std::string_view(out).substr(payloadStart, payloadSize)));
  out.replace(head.size(), macRoom, macText);
}

std::optional<Envelope> decodeCanonicalEnvelope(std::string_view text) {
  CanonicalReader reader(text);
  Envelope envelope;
  if (!reader.take("{\"mac\":")) return std::nullopt;
  const auto macText = reader.string();
  if (!macText) return std::nullopt;
  auto mac = Base64::decode(*macText);
  if (!mac) return std::nullopt;
  envelope.mac = std::move(*mac);

  if (!reader.take(",\"payload\":{\"events\":[")) return std::nullopt;
  if (!reader.take(']')) {
    // About 330 bytes per event of the broker's; only a hint.
    envelope.events.reserve(std::min<std::size_t>(text.size() / 256, 512));
    do {
      if (!readEvent(reader, envelope.events.emplace_back())) return std::nullopt;
    } while (reader.take(','));
    if (!reader.take(']')) return std::nullopt;
  }
  if (!reader.take(",\"version\":")) return std::nullopt;
  const auto version = reader.integer();
  if (!version || !reader.take("}}") || !reader.atEnd()) return std::nullopt;
  envelope.version = *version;
  return envelope;
}

Envelope decodeEnvelope(std::string_view text) {
  if (auto envelope = decodeCanonicalEnvelope(text)) return std::move(*envelope);
  // Any other layout of the same JSON (whitespace, other key order, escapes,
  // nulls, unknown keys) and every malformed text.
  return decodeEnvelopeTree(text);
}

Envelope decodeEnvelopeTree(std::string_view text) {
  using namespace JSONCoding;
  const json object = parse(text);
  const json& payload = require(object, "payload");
  Envelope envelope;
  envelope.mac = base64(object, "mac");
  envelope.version = integer(payload, "version");
  envelope.events = AuditEvent::listFromJSON(require(payload, "events"));
  return envelope;
}

}  // namespace vostrand::AuditCoding
