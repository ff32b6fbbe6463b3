// Read-only file access: Drive searches and downloads, Dropbox downloads, the Google refresh.
#include "intake/cloud/provider_files.hpp"

#include <cstdint>
#include <cstdio>

#include "intake/cloud/internal.hpp"
#include "support/error.hpp"
#include "support/http.hpp"

namespace cloud_api {

namespace json = support::json;
namespace http = support::http;
using support::Error;

// One pass, one character at a time, so an escape is never escaped again: O'B\x becomes O\'B\\x,
// ready to go between single quotes in a Drive query.
std::string drive_query_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '\'') out += "\\'";
        else out.push_back(ch);
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    // Precondition for the loop below: past this point max_bytes is less than the size, so
    // text[end] is always in range.
    if (text.size() <= max_bytes) return text;
    size_t end = max_bytes;
    // Back over continuation bytes to the start of the character that spans the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

namespace {

http::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

std::string files_url() { return endpoint("VV_GOOGLE_API_URL", "/drive/v3/files"); }

// One Drive search: the id of the first element of `files`, or nothing. `no_array` is thrown
// when files is absent or not an array and `no_array` is given; otherwise `not_found`.
std::string drive_search(const std::string& token, const std::string& q, const char* fields,
                         const char* request_failed, const char* no_array, const std::string& not_found) {
    http::Response r;
    try {
        // A transport failure is reported with the caller's prefix; a failure while reading the
        // body is reported as "Parse failed: " instead.
        r = http::get(files_url() + "?" + http::form_encode({{"q", q}, {"fields", fields}}), bearer(token));
    } catch (const http::Error& e) {
        throw Error(std::string(e.in_body() ? "Parse failed: " : request_failed) + e.what());
    }
    json::Value answer = parse_answer(r);
    const json::Value* files = nullptr;
    if (answer.is_object()) {
        auto it = answer.find("files");
        if (it != answer.end() && it->is_array()) files = &*it;
    }
    // google_find_folder and google_read_file pass no no_array, so for them a missing files array
    // reads as not found.
    if (!files) throw Error(no_array ? no_array : not_found);
    if (files->empty()) throw Error(not_found);
    // Only the first match is used: when several items share the name, the one Drive lists first
    // wins.
    const json::Value& first = files->front();
    if (first.is_object()) {
        auto id = first.find("id");
        if (id != first.end() && id->is_string()) return id->get<std::string>();
    }
    throw Error(not_found);
}

}  // namespace

std::string google_find_velquora_folder(const std::string& access_token) {
    // The 'root' in parents test limits the search to a Velquora folder at the top of My Drive.
    return drive_search(access_token,
                        "name='Velquora' and mimeType='application/vnd.google-apps.folder' and 'root' in parents "
                        "and trashed=false",
                        "files(id,name)", "Drive search failed: ", "No files array",
                        "No 'Velquora' folder found in Google Drive");
}

std::string google_find_folder(const std::string& access_token, const std::string& parent_id,
                               const std::string& folder_name) {
    // The name and parent id are escaped for the query, but the not-found text carries the name
    // unescaped, as the user gave it.
    return drive_search(access_token,
                        "name='" + drive_query_escape(folder_name) + "' and '" + drive_query_escape(parent_id) +
                            "' in parents and mimeType='application/vnd.google-apps.folder' and trashed=false",
                        "files(id)", "Search failed: ", nullptr, "Folder '" + folder_name + "' not found");
}

std::string google_read_file(const std::string& access_token, const std::string& parent_id,
                             const std::string& file_name) {
    // A read takes two requests: a search for the file's id under the parent, then a download of
    // that id with alt=media.
    std::string id = drive_search(access_token,
                                  "name='" + drive_query_escape(file_name) + "' and '" + drive_query_escape(parent_id) +
                                      "' in parents and trashed=false",
                                  "files(id)", "Search failed: ", nullptr, "File '" + file_name + "' not found");
    http::Response r;
    try {
        // The id goes into the path: anything but the unreserved characters that real ids are
        // made of is percent-encoded, so an answer cannot steer the request elsewhere.
        r = http::get(files_url() + "/" + urlencoding(id) + "?alt=media", bearer(access_token));
    } catch (const http::Error& e) {
        throw Error(std::string(e.in_body() ? "Read failed: " : "Download failed: ") + e.what());
    }
    return http::body_text(r);
}

std::string dropbox_read_file(const std::string& access_token, const std::string& path) {
    // The header must be ASCII: everything else is written as \u escapes (as Dropbox asks).
    std::string arg = "{\"path\":";
    std::string quoted;
    // The JSON writer quotes and escapes the path; the loop then makes the result pure ASCII.
    json::append_json_string(quoted, path);
    for (size_t i = 0; i < quoted.size();) {
        unsigned char ch = static_cast<unsigned char>(quoted[i]);
        if (ch < 0x80 && ch != 0x7F) {
            arg.push_back(static_cast<char>(ch));
            ++i;
            continue;
        }
        // Decode one UTF-8 character (the writer made the text valid) and escape it.
        size_t n = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
        char32_t cp = n == 1 ? ch : ch & (0x7F >> n);
        // The bound on i + k stops decoding at the end of the text, so a cut-short sequence never
        // reads past it.
        for (size_t k = 1; k < n && i + k < quoted.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(quoted[i + k]) & 0x3F);
        i += n;
        auto esc = [&](unsigned v) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04x", v);
            arg += buf;
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            esc(0xD800 + static_cast<unsigned>(cp >> 10));
            esc(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
        } else {
            esc(static_cast<unsigned>(cp));
        }
    }
    arg += "}";

    http::Headers headers = bearer(access_token);
    headers.push_back({"Dropbox-API-Arg", arg});
    http::Response r;
    try {
        // The POST body is empty: the whole request is the Dropbox-API-Arg header.
        r = http::post(endpoint("VV_DROPBOX_CONTENT_URL", "/2/files/download"), headers, "");
    } catch (const http::Error& e) {
        if (e.in_body()) throw Error(std::string("Read failed: ") + e.what());
        throw Error(std::string("Dropbox download failed: ") + e.what());
    }
    // Any status outside 2xx fails, for example "Dropbox API error: 409 Conflict"; the space and
    // phrase are left out when reason_phrase has none for the status.
    if (r.status < 200 || r.status > 299) {
        std::string reason(http::reason_phrase(r.status));
        throw Error("Dropbox API error: " + std::to_string(r.status) + (reason.empty() ? "" : " " + reason));
    }
    return http::body_text(r);
}

GoogleTokens google_refresh_token(const GoogleTokens& current) {
    std::string client_id = required_setting("VV_GOOGLE_CLIENT_ID", "Google Drive");
    std::string client_secret = required_setting("VV_GOOGLE_CLIENT_SECRET", "Google Drive");
    http::Response r;
    try {
        r = http::post_form(endpoint("VV_GOOGLE_TOKEN_URL", "/token"), {{"client_id", client_id},
                                                                        {"client_secret", client_secret},
                                                                        {"refresh_token", current.refresh_token},
                                                                        {"grant_type", "refresh_token"}});
    } catch (const http::Error& e) {
        throw Error(std::string(e.in_body() ? "Parse failed: " : "Refresh failed: ") + e.what());
    }
    json::Value answer = parse_answer(r);
    GoogleTokens t;
    t.access_token = string_member(answer, "access_token", "No access_token");
    // The refresh token is carried over from current; the answer is read only for the new access
    // token and its lifetime.
    t.refresh_token = current.refresh_token;
    // expires_at is absolute: at Unix time 1000 with no usable expires_in, it is 1000 + 3600 =
    // 4600.
    t.expires_at = unix_now() + expires_in(answer);
    return t;
}

}  // namespace cloud_api
