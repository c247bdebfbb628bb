/*
 * Parses one message into a document of its own, then lets "type" choose which members are read.
 * The result starts as ignored and gets its type only after the members that type requires were
 * found, so each early return hands back an ignored frame.
 */
#include "feed/RelayFrame.h"

#include <memory>
#include <string_view>

namespace velmora {

namespace {

// A missing or non-text member gives a null QString, while "" gives an empty one that is not null;
// the isNull checks in read rely on this, so a channel of "" is accepted.
QString textMember(simdjson::dom::element object, const char* key) {
    std::string_view text;
    if (object[key].get_string().get(text) != simdjson::SUCCESS) return {};
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

RelayFrame RelayFrame::read(simdjson::dom::parser& parser, const char* data, std::size_t length) {
    RelayFrame frame;
    // simdjson also rejects text that is not UTF-8, which covers binary frames.
    auto doc = std::make_shared<simdjson::dom::document>();
    simdjson::dom::element root;
    if (parser.parse_into_document(*doc, data, length).get(root) != simdjson::SUCCESS ||
        !root.is_object()) {
        return frame;
    }
    std::string_view type;
    if (root["type"].get_string().get(type) != simdjson::SUCCESS) return frame;
    // Moving the pointer leaves the document itself in place, so root and type, which point into
    // it, stay usable.
    const std::shared_ptr<const simdjson::dom::document> shared = std::move(doc);

    if (type == "hello") {
        frame.type = Type::hello;
        frame.text = textMember(root, "email");
    } else if (type == "pong") {
        frame.type = Type::pong;
    } else if (type == "error") {
        frame.type = Type::error;
        frame.text = textMember(root, "message");
    } else if (type == "snapshot" || type == "event") {
        const bool snapshot = type == "snapshot";
        const QString channel = textMember(root, "channel");
        if (channel.isNull()) return frame;
        frame.type = snapshot ? Type::snapshot : Type::event;
        frame.text = channel;
        simdjson::dom::element payload;
        // A JSON null still counts as present: {"data": null} yields a reference to that null, not
        // an invalid payload.
        if (root[snapshot ? "data" : "payload"].get(payload) == simdjson::SUCCESS)
            frame.payload = JsonRef(shared, payload);
    } else if (type == "batch") {
        const QString channel = textMember(root, "channel");
        simdjson::dom::element events;
        // Stricter than snapshot and event, because RelayWorker::handle dereferences a batch's
        // payload without checking it; an empty array passes.
        if (channel.isNull() || root["events"].get(events) != simdjson::SUCCESS ||
            !events.is_array()) {
            return frame;
        }
        frame.type = Type::batch;
        frame.text = channel;
        frame.payload = JsonRef(shared, events);
    }
    return frame;
}

}  // namespace velmora
