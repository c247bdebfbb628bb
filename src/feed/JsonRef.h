#pragma once

// A view into a parsed JSON document that shares ownership of it. Relay frames
// are parsed once, on the relay thread; the channel payload then crosses to the
// main thread as a JsonRef, and whoever needs a value beyond the message keeps
// the JsonRef. The document is freed when its last JsonRef goes.

#include <simdjson.h>

#include <memory>
#include <string_view>

namespace velmora {

class JsonRef {
public:
    JsonRef() = default;
    JsonRef(std::shared_ptr<const simdjson::dom::document> doc, simdjson::dom::element element)
        : doc_(std::move(doc)), element_(element) {}

    // Parses text into a document of its own; an absent JsonRef on malformed
    // input. For tests, tools and callers outside the relay path.
    static JsonRef parse(std::string_view json);

    bool isValid() const { return doc_ != nullptr; }
    explicit operator bool() const { return isValid(); }

    // Only meaningful while isValid(); the element lives as long as this ref.
    simdjson::dom::element element() const { return element_; }
    simdjson::dom::element operator*() const { return element_; }

    // Another value of the same document (a member or an array element),
    // kept alive by the same ownership.
    JsonRef child(simdjson::dom::element element) const { return JsonRef(doc_, element); }

    const std::shared_ptr<const simdjson::dom::document>& document() const { return doc_; }

private:
    std::shared_ptr<const simdjson::dom::document> doc_;
    simdjson::dom::element element_;
};

}  // namespace velmora
