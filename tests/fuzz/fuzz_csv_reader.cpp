// libFuzzer target: the CSV reader on arbitrary text, with checks of what it must give back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/csv.hpp"

namespace csv = corvalane::csv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto records = csv::read(text);
        size_t bytes = 0;
        size_t last_line = 0;
        for (const auto& r : records) {
            // Records come in order, and no field holds more than the input.
            if (r.line < last_line) abort();
            last_line = r.line;
            for (const auto& f : r.fields) {
                if (f.size() > csv::MAX_FIELD_BYTES) abort();
                bytes += f.size();
            }
        }
        if (bytes > text.size()) abort();
        // A quoted field reads back as itself.
        if (!records.empty() && records[0].fields.size() == 1) {
            const auto again = csv::read(csv::quote(records[0].fields[0]));
            if (records[0].fields[0].empty() ? !again.empty() && again[0].fields.size() > 1
                                             : again.size() != 1 || again[0].fields != records[0].fields)
                abort();
        }
    } catch (const csv::CsvFormatError&) {
        return 0;
    }
    return 0;
}
