#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Bytes.h"

// The canonical JSON of the sealed audit log: the bytes its MAC covers and the
// bytes it is stored in. It is the encoding nlohmann::json gives the stored form
// of the records when it dumps them compact, keys sorted (its object keys are
// always sorted), without escaping non-ASCII text and replacing invalid UTF-8 by
// U+FFFD. Decoding and encoding again gives the same bytes, as the MAC check
// needs: numbers print in their shortest round-trip form and the reader accepts
// only UTF-8, so a replaced text is already in its final form when it comes
// back. Every code request rewrites the whole log, so it is written and read
// here without building a JSON tree; the bytes stay those of the tree's dump,
// which the tests check over many generated events.
namespace vostrand::AuditCoding {

// The payload {"events":[…],"version":N}; events oldest first.
std::string encodePayload(std::int64_t version, std::span<const AuditEvent> events);
// The same bytes appended to `out`, with room for them reserved up front (a
// buffer kept from one log to the next does not grow again).
void appendPayload(std::string& out, std::int64_t version, std::span<const AuditEvent> events);

// The envelope {"mac":"<Base64>","payload":<payload>} around payload bytes from
// encodePayload: with sorted keys the payload is the envelope's last value, so
// its bytes are used as they are.
std::string encodeEnvelope(ByteView mac, std::string_view payload);
// The envelope of the payload of `events` in one pass, into `out` (its content
// replaced, its memory kept): the payload is written at its place in the
// envelope, `mac` is given exactly those bytes and answers their MAC. The same
// bytes as encodeEnvelope(mac, encodePayload(version, events)).
void writeEnvelope(std::string& out, std::int64_t version, std::span<const AuditEvent> events,
                   const std::function<Bytes(std::string_view payload)>& mac);

// A decoded envelope; its fields are checked by the caller (version, count, MAC).
struct Envelope {
  std::int64_t version = 0;
  std::vector<AuditEvent> events;
  Bytes mac;

  bool operator==(const Envelope&) const = default;
};

// Reads an envelope with the default rules of the stored form (every key
// required, unknown keys ignored, a value of the wrong form refused). Throws
// DecodingError (or nlohmann::json::exception) when the text is not one.
Envelope decodeEnvelope(std::string_view text);

// The general reader behind decodeEnvelope: a JSON tree, then the records' own
// decoding. Throws as decodeEnvelope does.
Envelope decodeEnvelopeTree(std::string_view text);

// The direct reader behind decodeEnvelope: it reads the text only when it is
// laid out exactly as encodeEnvelope writes it (that order of keys, no
// whitespace, no \u escape, no null) and gives none for anything else, which
// decodeEnvelope then reads through a JSON tree. What it does read it reads
// exactly as the tree reading would.
std::optional<Envelope> decodeCanonicalEnvelope(std::string_view text);

}  // namespace vostrand::AuditCoding
