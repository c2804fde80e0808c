#include "shell/display_title.h"

#include <cstdlib>
#include <utility>

namespace corvane::shell {
namespace {

// ISO 639 codes and the Windows primary language identifiers that stand for
// the same language.
constexpr std::pair<std::string_view, std::uint16_t> kLanguages[] = {
    {"af", 0x36},  {"am", 0x5e}, {"ar", 0x01},  {"az", 0x2c}, {"be", 0x23}, {"bg", 0x02},  {"bn", 0x45},
    {"bs", 0x1a},  {"ca", 0x03}, {"ckb", 0x92}, {"cs", 0x05}, {"cy", 0x52}, {"da", 0x06},  {"de", 0x07},
    {"el", 0x08},  {"en", 0x09}, {"es", 0x0a},  {"et", 0x25}, {"eu", 0x2d}, {"fa", 0x29},  {"fi", 0x0b},
    {"fil", 0x64}, {"fo", 0x38}, {"fr", 0x0c},  {"ga", 0x3c}, {"gl", 0x56}, {"gu", 0x47},  {"ha", 0x68},
    {"he", 0x0d},  {"hi", 0x39}, {"hr", 0x1a},  {"hu", 0x0e}, {"hy", 0x2b}, {"id", 0x21},  {"in", 0x21},
    {"is", 0x0f},  {"it", 0x10}, {"iw", 0x0d},  {"ja", 0x11}, {"ka", 0x37}, {"kk", 0x3f},  {"km", 0x53},
    {"kn", 0x4b},  {"ko", 0x12}, {"ky", 0x40},  {"lo", 0x54}, {"lt", 0x27}, {"lv", 0x26},  {"mk", 0x2f},
    {"ml", 0x4c},  {"mn", 0x50}, {"mr", 0x4e},  {"ms", 0x3e}, {"mt", 0x3a}, {"nb", 0x14},  {"ne", 0x61},
    {"nl", 0x13},  {"nn", 0x14}, {"no", 0x14},  {"pa", 0x46}, {"pl", 0x15}, {"prs", 0x8c}, {"ps", 0x63},
    {"pt", 0x16},  {"ro", 0x18}, {"ru", 0x19},  {"sk", 0x1b}, {"sl", 0x24}, {"sq", 0x1c},  {"sr", 0x1a},
    {"sv", 0x1d},  {"sw", 0x41}, {"ta", 0x49},  {"te", 0x4a}, {"tg", 0x28}, {"th", 0x1e},  {"tr", 0x1f},
    {"uk", 0x22},  {"ur", 0x20}, {"uz", 0x43},  {"vi", 0x2a}, {"zh", 0x04},
};

std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name) {
    auto value = environment(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> known_language(std::string_view locale_name) {
    // language[_territory][.codeset][@modifier]
    std::string_view code = locale_name.substr(0, locale_name.find_first_of("_.@-"));
    std::string lower;
    for (char c : code) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z')
            return std::nullopt;
        lower += c;
    }
    for (const auto& [name, id] : kLanguages)
        if (name == lower)
            return id;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::uint16_t primary_language_of(std::string_view locale_name) {
    return known_language(locale_name).value_or(kNeutralLanguage);
}

std::uint16_t user_interface_language(const EnvironmentLookup& environment) {
    std::string locale = "C";
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = non_empty(environment, name)) {
            locale = *value;
            break;
        }
    }
    if (locale == "C" || locale == "POSIX")
        return kNeutralLanguage;
    if (auto list = non_empty(environment, "LANGUAGE")) {
        std::string_view rest = *list;
        while (true) {
            std::size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            if (!entry.empty())
                if (auto id = known_language(entry))
                    return *id;
            if (colon == std::string_view::npos)
                return kNeutralLanguage;
            rest.remove_prefix(colon + 1);
        }
    }
    return primary_language_of(locale);
}

std::string display_title_for(std::uint16_t language_id) {
    if ((language_id & 0x3FF) == kPersianLanguage)
        return "سنجش";
    return "Web Analytics";
}

std::string display_title(const EnvironmentLookup& environment) {
    return display_title_for(user_interface_language(environment));
}

}  // namespace corvane::shell
