/*
 * Writes an iXML document for a take as indented lines, and finds element text in such documents
 * by plain substring search. Doc collects the lines. build uses text or optional for free text,
 * which both escape through escape_xml. It uses element directly for numbers, fixed words and the
 * marker comment, which is escaped piece by piece beforehand. PROJECT, SCENE, TAKE, WILD_TRACK and
 * FILE_NAME are always written; the other fields only when set.
 */
#include "engine/chunks/ixml.hpp"

#include <string.h>

namespace chunks::ixml {
namespace {

class Doc {
public:
    // Writes `indent` spaces, the text as given and an LF. It escapes nothing, so callers pass it
    // only fixed markup.
    void line(int indent, std::string_view text) {
        out_.append(static_cast<size_t>(indent), ' ');
        out_ += text;
        out_ += '\n';
    }
    // "<TAG>value</TAG>" with the value inserted as given.
    void element(int indent, std::string_view tag, std::string_view value) {
        out_.append(static_cast<size_t>(indent), ' ');
        out_ += '<';
        out_ += tag;
        out_ += '>';
        out_ += value;
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }
    void text(int indent, std::string_view tag, std::string_view value) { element(indent, tag, escape_xml(value)); }
    // An empty value leaves no element at all, not an empty pair of tags.
    void optional(int indent, std::string_view tag, std::string_view value) {
        if (!value.empty()) text(indent, tag, value);
    }
    std::vector<uint8_t> bytes() const { return {out_.begin(), out_.end()}; }

private:
    std::string out_;
};

}  // namespace

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input byte is looked at once, so an ampersand added by a replacement is never escaped
    // again. Example: "R&B <1>" becomes "R&amp;B &lt;1&gt;".
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<uint8_t> build(const FileMetadata& m) {
    Doc d;
    d.line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
    d.line(0, "<BWFXML>");
    d.text(2, "PROJECT", m.project);
    d.text(2, "SCENE", m.scene);
    d.element(2, "TAKE", std::to_string(m.take));
    d.element(2, "WILD_TRACK", m.wild_track ? "TRUE" : "FALSE");
    d.text(2, "FILE_NAME", m.recorder_filename);
    d.optional(2, "UCS_CATEGORY", m.category);
    d.optional(2, "UCS_SUBCATEGORY", m.sub_category);
    d.optional(2, "UCS_CATID", m.cat_id);
    d.optional(2, "NOTE", m.description.empty() ? m.fx_name : m.description);
    d.optional(2, "UCS_CREATORID", m.recordist);
    d.optional(2, "UCS_SOURCEID", m.source);
    d.optional(2, "UCS_LOCATION", m.location);
    d.optional(2, "UCS_MICROPHONE", m.microphone);
    d.optional(2, "UCS_NOTES", m.notes);
    d.optional(2, "UCS_FULLLOCATION", m.full_location);
    d.optional(2, "UCS_USERCATEGORY", m.user_category);
    d.optional(2, "UCS_VENDORCATEGORY", m.vendor_category);
    d.optional(2, "UCS_DESCRIPTION", m.description);
    d.optional(2, "UCS_LIBRARY", m.library);
    d.optional(2, "UCS_USERDATA", m.notes);
    d.optional(2, "FILE_UID", m.open_tier);
    d.optional(2, "UCS_UID", m.open_tier);
    d.optional(2, "UCS_MICPERSPECTIVE", m.mic_perspective);
    d.optional(2, "UCS_SESSIONNOTES", m.session_notes);
    // The location block needs both coordinates: one coordinate alone, or altitude alone, writes
    // nothing.
    if (!m.latitude.empty() && !m.longitude.empty()) {
        d.line(2, "<LOCATION>");
        d.text(4, "LATITUDE", m.latitude);
        d.text(4, "LONGITUDE", m.longitude);
        d.optional(4, "ALTITUDE", m.altitude);
        d.line(2, "</LOCATION>");
    }
    if (!m.markers.empty()) {
        d.line(2, "<SYNC_POINT_LIST>");
        d.element(4, "SYNC_POINT_COUNT", std::to_string(m.markers.size()));
        for (const auto& mk : m.markers) {
            d.line(4, "<SYNC_POINT>");
            d.line(6, "<SYNC_POINT_TYPE>RELATIVE</SYNC_POINT_TYPE>");
            d.line(6, "<SYNC_POINT_FUNCTION>MARKER</SYNC_POINT_FUNCTION>");
            // Name and comment are escaped separately here because element inserts its value
            // unescaped. Example: name "Gate" and comment "slam" give "Gate: slam".
            std::string comment = escape_xml(mk.name);
            if (!mk.comment.empty()) comment += ": " + escape_xml(mk.comment);
            d.element(6, "SYNC_POINT_COMMENT", comment);
            d.line(4, "</SYNC_POINT>");
        }
        d.line(2, "</SYNC_POINT_LIST>");
    }
    d.line(0, "</BWFXML>");
    return d.bytes();
}

namespace {

// The first occurrence of `what` in `doc` from `from`; npos when none. A document is mostly
// tags: a search that stops at every "<" is slow on it.
size_t find_text(std::string_view doc, std::string_view what, size_t from) {
    // A start past the end would make the length below wrap around, so npos is returned first.
    if (from > doc.size()) return std::string_view::npos;
    // One memmem call searches the rest of the document for the whole needle. The hit's distance
    // from doc.data() is its absolute offset.
    const void* hit = ::memmem(doc.data() + from, doc.size() - from, what.data(), what.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - doc.data()) : std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> read_element(std::string_view doc, std::string_view name) {
    std::string open = "<", close = "</";
    open.append(name) += '>';
    close.append(name) += '>';
    const size_t at = find_text(doc, open, 0);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t start = at + open.size();
    // The closing tag is searched for only after the opening one, so a stray closing tag before it
    // is ignored. An opening tag with attributes, such as <TAKE n=1>, is never found.
    const size_t end = find_text(doc, close, start);
    if (end == std::string_view::npos) return std::nullopt;
    // The view points into `doc`, which must outlive it. Example: "<TAKE>3</TAKE>" with name TAKE
    // gives "3".
    return doc.substr(start, end - start);
}

}  // namespace chunks::ixml
