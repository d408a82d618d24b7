#include "log/daz_lines.h"

#include <cstring>
#include <iterator>

namespace korv {
namespace daz {

namespace {

#define KORV_DAZ_FORM(name, form) {#name, k##name},

// An array, not a vector: the loader carries this table, and its start must
// not allocate before its entry point runs.
const LineForm kForms[] = {KORV_DAZ_LINES(KORV_DAZ_FORM)};

#undef KORV_DAZ_FORM

// One conversion of a form: what text a value in its place may have.
enum class Value { kText, kSigned, kUnsigned, kPointer };

// Reads the conversion at `at` (just behind its %); `at` then points behind it.
Value ReadConversion(const char*& at) {
    while (*at == 'l') ++at;
    const char c = *at;
    if (c != '\0') ++at;
    switch (c) {
        case 'd': case 'i': return Value::kSigned;
        case 'u': case 'x': return Value::kUnsigned;
        case 'p': return Value::kPointer;
        default: return Value::kText;
    }
}

// Whether character `c` may stand at place `i` of a value of this kind.
bool Fits(Value kind, char c, std::size_t i) {
    if (kind == Value::kText) return true;
    if (c >= '0' && c <= '9') return true;
    if (kind == Value::kSigned) return i == 0 && c == '-';
    if (kind == Value::kPointer) return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X';
    return false;
}

// Whether `line` from `pos` has the rest of `form` from `at`; the values go
// to *values and the literal characters matched are counted in *literal.
bool Match(const std::string& line, std::size_t pos, const char* at, std::vector<std::string>* values,
           std::size_t* literal) {
    while (*at != '\0') {
        if (at[0] == '%' && at[1] != '%') {
            ++at;
            const Value kind = ReadConversion(at);
            // The longest value after which the rest fits: a folder and the
            // file name after it ("%s\\%s") split at the last backslash. A
            // number has at least one digit.
            std::size_t limit = pos;
            while (limit < line.size() && Fits(kind, line[limit], limit - pos)) ++limit;
            const std::size_t least = kind == Value::kText ? 0 : 1;
            for (std::size_t end = limit; end >= pos + least; --end) {
                const bool sign_only = kind == Value::kSigned && end - pos == 1 && line[pos] == '-';
                std::vector<std::string> rest_values;
                std::size_t rest_literal = 0;
                if (!sign_only && Match(line, end, at, &rest_values, &rest_literal)) {
                    values->push_back(line.substr(pos, end - pos));
                    values->insert(values->end(), rest_values.begin(), rest_values.end());
                    *literal += rest_literal;
                    return true;
                }
                if (end == pos) break;
            }
            return false;
        }
        const char c = at[0] == '%' ? '%' : at[0];
        at += at[0] == '%' ? 2 : 1;
        if (pos >= line.size() || line[pos] != c) return false;
        ++pos;
        ++*literal;
    }
    return pos == line.size();
}

}  // namespace

std::vector<LineForm> AllLineForms() { return std::vector<LineForm>(std::begin(kForms), std::end(kForms)); }

const std::string& DazLine::value(std::size_t i) const {
    static const std::string kNone;
    return i < values.size() ? values[i] : kNone;
}

DazLine ParseDazLine(const std::string& line) {
    DazLine best;
    std::size_t best_literal = 0;
    for (const LineForm& f : kForms) {
        std::vector<std::string> values;
        std::size_t literal = 0;
        if (!Match(line, 0, f.form, &values, &literal) || literal <= best_literal) continue;
        best.form = f.form;
        best.values = std::move(values);
        best_literal = literal;
    }
    return best;
}

}  // namespace daz
}  // namespace korv
