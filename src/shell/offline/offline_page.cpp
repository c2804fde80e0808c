#include "shell/offline/offline_page.h"

#include "shell/script_prefix.h"

namespace corvane::shell::offline {
namespace {

constexpr std::string_view kStyle =
    "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;"
    "font-family:Vazirmatn,\"Segoe UI\",Tahoma,sans-serif}\n"
    "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;"
    "gap:14px;padding:24px;text-align:center}\n"
    "h1{font-size:22px;margin:0}\n"
    "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}\n"
    ".en{direction:ltr;font-size:13px;color:#7f8ea6}\n"
    "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;"
    "font-size:15px;cursor:pointer}\n"
    "small{color:#56657d;direction:ltr}\n";

constexpr std::string_view kPersianText =
    "به کارسازِ کوروان دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.";
constexpr std::string_view kEnglishText =
    "The Corvane server cannot be reached. Check the internet connection — we retry every 10 seconds.";
constexpr std::string_view kButtonLabel = "دوباره بکوش · Retry";
constexpr std::string_view kStatusPrefix = "کدِ خطا · error ";
constexpr std::string_view kSatelliteAntenna = "\U0001F4E1";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string html_escape(std::string_view text) {
    // In this order: the "&" of the later entities must not be escaped again.
    std::string out(text);
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    replace_all(out, "\"", "&quot;");
    return out;
}

std::string status_text(int status) {
    return std::string(kStatusPrefix) + std::to_string(status);
}

std::string retry_address_literal(std::string_view start_address) {
    // The quoting writes "<" as itself and never as part of an escape, so
    // every "<" of its output is one of the address's own.
    std::string literal = quote_script_string(start_address);
    replace_all(literal, "<", "\\u{3c}");
    return literal;
}

std::string offline_page_html(std::string_view title, int status, std::string_view start_address) {
    const std::string escaped_title = html_escape(title);
    std::string html;
    html += "<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
    html += "<title>" + escaped_title + "</title>\n";
    html += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n";
    html += "<div style=\"font-size:44px\">" + std::string(kSatelliteAntenna) + "</div>\n";
    html += "<h1>" + escaped_title + "</h1>\n";
    html += "<p>" + std::string(kPersianText) + "</p>\n";
    html += "<p class=\"en\">" + std::string(kEnglishText) + "</p>\n";
    html += "<button id=\"r\">" + std::string(kButtonLabel) + "</button>\n";
    html += "<small>" + html_escape(status_text(status)) + "</small>\n";
    html += "</main>\n<script>\n";
    html += "var U=" + retry_address_literal(start_address) + ";\n";
    html += "function go(){location.replace(U);}\n";
    html += "document.getElementById(\"r\").addEventListener(\"click\",go);\n";
    html += "setInterval(go," + std::to_string(kRetryIntervalMs) + ");\n";
    html += "</script>\n</body>\n</html>\n";
    return html;
}

}  // namespace corvane::shell::offline
