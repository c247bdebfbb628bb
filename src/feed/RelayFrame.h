#pragma once

// The envelope of one frame from the relay: which message it is and the
// members the client acts on. Reading it touches no connection state, so it
// can be fed any bytes at all.

#include "feed/JsonRef.h"

#include <QString>

#include <simdjson.h>

#include <cstddef>

namespace velmora {

struct RelayFrame {
    enum class Type { ignored, hello, pong, error, snapshot, event, batch };

    Type type = Type::ignored;
    // hello: the "email" text; error: the "message" text; null when the
    // member is missing or not a text. snapshot, event, batch: the channel.
    QString text;
    // snapshot and event: the "data" or "payload" value, invalid when absent.
    // batch: the "events" array.
    JsonRef payload;

    // Text or binary frame alike; anything that is not a JSON object with a
    // known "type" and the members that type needs reads as ignored. The
    // frame gets a document of its own, so that payloads handed on stay
    // valid for as long as anyone keeps them; parser only lends its buffers.
    static RelayFrame read(simdjson::dom::parser& parser, const char* data, std::size_t length);
};

}  // namespace velmora
