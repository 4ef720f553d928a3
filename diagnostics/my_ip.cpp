#include "diagnostics/my_ip.h"

#include <iconv.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <cerrno>
#include <optional>
#include <variant>

#include "common/text.h"
#include "diagnostics/curl_support.h"

namespace kavix::diagnostics {
namespace {

// A dead network must not hold the console for minutes; otherwise libcurl's defaults apply.
constexpr long kConnectTimeoutSeconds = 30;
// The answer is one small object; anything much larger is not the address service.
constexpr std::size_t kBodyLimit = 1024 * 1024;

using TextField = std::string TIPInfo::*;
using NumberField = double TIPInfo::*;

struct KeyField {
    std::string_view name;
    std::variant<TextField, NumberField> field;
};

// Compared in this order; the first match takes the value.
const std::array<KeyField, 13> kKeys{{
    {"status", &TIPInfo::status},
    {"as", &TIPInfo::aAs},
    {"city", &TIPInfo::city},
    {"country", &TIPInfo::country},
    {"isp", &TIPInfo::Isp},
    {"lat", &TIPInfo::lat},
    {"lon", &TIPInfo::lon},
    {"org", &TIPInfo::org},
    {"query", &TIPInfo::IPAddress},
    {"region", &TIPInfo::region},
    {"regionName", &TIPInfo::regionName},
    {"timezone", &TIPInfo::timezone},
    {"zip", &TIPInfo::zip},
}};

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > kBodyLimit) {
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

// The charset parameter of a Content-Type value; empty when none is declared.
std::string declaredCharset(const char* contentType) {
    if (!contentType) return {};
    const std::string type = lowerCase(contentType);
    const auto at = type.find("charset=");
    if (at == std::string::npos) return {};
    std::string name;
    for (std::size_t i = at + 8; i < type.size(); ++i) {
        const char c = type[i];
        if (c == '"' && name.empty()) continue;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                        c == '.' || c == ':';
        if (!ok) break;
        name += c;
    }
    return name;
}

// The body as UTF-8; nullopt when its character set is unknown or the bytes do not fit it.
std::optional<std::string> decoded(const std::string& bytes, const std::string& charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") {
        return bytes;
    }
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Reads the answer token by token, filling the fields of the keys it meets at any depth.
class AnswerHandler {
  public:
    explicit AnswerHandler(TIPInfo& info) : info_(info) {}

    bool Null() {
        if (!pending_) return true;
        std::visit([&](auto f) { assign(f, nullptr); }, take());
        return true;
    }
    bool Bool(bool) { return wrongKind("a truth value"); }
    bool Int(int v) { return number(v); }
    bool Uint(unsigned v) { return number(v); }
    bool Int64(std::int64_t v) { return number(static_cast<double>(v)); }
    bool Uint64(std::uint64_t v) { return number(static_cast<double>(v)); }
    bool Double(double v) { return number(v); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        if (!pending_) return true;
        const KeyField& key = *pending_;
        if (!std::holds_alternative<TextField>(key.field)) return wrongKind("a text");
        pending_ = nullptr;
        info_.*std::get<TextField>(key.field) = std::string(s, length);
        return true;
    }
    // A key's value that is an object or an array is walked into like any other nesting: its
    // keys count, the outer key takes nothing.
    bool StartObject() { return enter(); }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return enter(); }
    bool EndArray(rapidjson::SizeType) { return true; }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        const std::string_view name(s, length);
        for (const auto& key : kKeys) {
            if (key.name == name) {
                pending_ = &key;
                break;
            }
        }
        return true;
    }

    const std::optional<EConvertError>& error() const { return error_; }

  private:
    std::variant<TextField, NumberField> take() {
        auto field = pending_->field;
        pending_ = nullptr;
        return field;
    }
    bool enter() {
        pending_ = nullptr;
        return true;
    }
    void assign(TextField f, std::nullptr_t) { info_.*f = std::string(); }
    void assign(NumberField f, std::nullptr_t) { info_.*f = 0; }

    bool number(double v) {
        if (!pending_) return true;
        const KeyField& key = *pending_;
        if (!std::holds_alternative<NumberField>(key.field)) return wrongKind("a number");
        pending_ = nullptr;
        info_.*std::get<NumberField>(key.field) = v;
        return true;
    }
    // Only a value under one of the keys can be of the wrong kind; others are passed over.
    bool wrongKind(const char* what) {
        if (!pending_) return true;
        error_.emplace("The address service gave " + std::string(what) + " for \"" +
                       std::string(pending_->name) + "\"");
        return false;
    }

    TIPInfo& info_;
    const KeyField* pending_ = nullptr;
    std::optional<EConvertError> error_;
};

// The body, or nullopt for every network or HTTP failure.
std::optional<std::string> fetch(const std::string& url) {
    try {
        detail::CurlHandle handle = detail::newCurlHandle();
        CURL* c = handle.get();
        Body body;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
        char* contentType = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);
        return decoded(body.bytes, declaredCharset(contentType));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool TMyIP::GetInfo(const std::string& addressServiceUrl, TIPInfo& info) {
    info = TIPInfo{};
    const std::optional<std::string> body = fetch(addressServiceUrl);
    if (!body) return false;
    // An empty answer says as little as no answer: the lookup failed, it is not a faulty service.
    const bool blank = body->find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) return false;

    AnswerHandler handler(info);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(body->data(), body->size());
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(
            stream, handler);
    if (handler.error()) throw *handler.error();
    if (result.IsError()) {
        throw EJsonReaderException("The address service's answer is not JSON: " +
                                   std::string(rapidjson::GetParseError_En(result.Code())) +
                                   " (at byte " + std::to_string(result.Offset()) + ")");
    }
    return info.status == "success";
}

}  // namespace kavix::diagnostics
