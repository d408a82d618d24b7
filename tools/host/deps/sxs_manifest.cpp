#include "deps/sxs_manifest.h"

#include <cstddef>

#include "base/text.h"

namespace korvhost {

namespace {

// Bounds: a manifest is a few KB; a bound keeps damage from costing time.
constexpr std::size_t kMaxManifest = 1u << 20;
constexpr std::size_t kMaxAssemblies = 64;
constexpr std::size_t kMaxValue = 256;

// UTF-16 manifests (with their byte-order mark) hold ASCII names: keep the
// low bytes.
std::string AsNarrow(const std::string& text) {
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        std::string out;
        for (std::size_t i = 2; i + 1 < text.size() && out.size() < kMaxManifest; i += 2)
            out += text[i + 1] == 0 ? text[i] : '?';
        return out;
    }
    return text.substr(0, kMaxManifest);
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// The local name of the element whose tag starts at `lt` ("<asmv1:assemblyIdentity" -> "assemblyIdentity").
std::string TagName(const std::string& text, std::size_t lt, std::size_t* end) {
    std::size_t i = lt + 1;
    if (i < text.size() && text[i] == '/') ++i;
    const std::size_t start = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    *end = i;
    std::string name = text.substr(start, i - start);
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The value of attribute `want` in the tag text [from, to).
std::string Attribute(const std::string& text, std::size_t from, std::size_t to, const std::string& want) {
    std::size_t i = from;
    while (i < to) {
        while (i < to && !IsNameChar(text[i])) ++i;
        const std::size_t name_start = i;
        while (i < to && IsNameChar(text[i])) ++i;
        const std::string name = text.substr(name_start, i - name_start);
        while (i < to && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= to || text[i] != '=') continue;
        ++i;
        while (i < to && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= to || (text[i] != '"' && text[i] != '\'')) continue;
        const char quote = text[i++];
        const std::size_t close = text.find(quote, i);
        if (close == std::string::npos || close >= to) return std::string();
        if (name == want) return text.substr(i, close - i < kMaxValue ? close - i : kMaxValue);
        i = close + 1;
    }
    return std::string();
}

}  // namespace

std::string AssemblyIdentity::Text() const {
    std::string text = name + " version " + (version.empty() ? "(none given)" : version);
    std::string details = architecture.empty() ? std::string() : architecture;
    if (!token.empty()) details += (details.empty() ? "" : ", ") + std::string("publicKeyToken ") + token;
    return details.empty() ? text : text + " (" + details + ")";
}

std::vector<AssemblyIdentity> DependentAssemblies(const std::string& manifest) {
    const std::string text = AsNarrow(manifest);
    std::vector<AssemblyIdentity> found;
    int depth = 0;  // inside how many <dependentAssembly> elements
    for (std::size_t lt = text.find('<'); lt != std::string::npos && found.size() < kMaxAssemblies;
         lt = text.find('<', lt + 1)) {
        if (text.compare(lt, 4, "<!--") == 0) {
            const std::size_t close = text.find("-->", lt + 4);
            if (close == std::string::npos) break;
            lt = close;
            continue;
        }
        std::size_t name_end = 0;
        const bool closing = lt + 1 < text.size() && text[lt + 1] == '/';
        const std::string tag = TagName(text, lt, &name_end);
        const std::size_t gt = text.find('>', name_end);
        if (gt == std::string::npos) break;
        const bool self_closing = gt > lt && text[gt - 1] == '/';
        if (tag == "dependentAssembly") {
            if (closing)
                depth = depth > 0 ? depth - 1 : 0;
            else if (!self_closing)
                ++depth;
        } else if (tag == "assemblyIdentity" && !closing && depth > 0) {
            AssemblyIdentity a;
            a.name = Attribute(text, name_end, gt, "name");
            a.version = Attribute(text, name_end, gt, "version");
            a.architecture = Attribute(text, name_end, gt, "processorArchitecture");
            a.token = Attribute(text, name_end, gt, "publicKeyToken");
            if (!a.name.empty()) found.push_back(a);
        }
        lt = gt;
    }
    return found;
}

bool IsSideBySideRuntime(const std::string& dll) {
    const std::string d = Lower(dll);
    for (const char* stem : {"msvcr", "msvcp", "msvcm", "mfc", "atl", "vcomp"}) {
        const std::string s = stem;
        if (d.rfind(s, 0) != 0) continue;
        const std::string rest = d.substr(s.size());
        if (rest.rfind("80", 0) == 0 || rest.rfind("90", 0) == 0) return true;
    }
    return false;
}

}  // namespace korvhost
