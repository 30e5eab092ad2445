#pragma once
// One list of a record's fields serves every form it travels in: its file, the form the board
// hands it out in, the form a request sends it in, and the patch a request makes of it. Each
// record names its fields once (`visitFields`), and the reader and the writer here walk that
// list, so a field is added, read, written and patched in one place.

#include "base/json.hpp"
#include "base/optional_text.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka {

class TextMap;
struct StoredComment;

namespace record_fields {

// Where the fields go: a record's file may order them otherwise than the board hands them out.
enum class Form { file, outward };

// How an optional text stands in JSON when it has none: as null; left out, as an empty text is
// too; or left out while an empty text is written as one.
enum class WhenNone { null, omitted, absent };

// Whether a reader takes the secret references a record keeps: only its own file carries
// them; a request sends new values, which the board's operations turn into references.
enum class References { read, ignored };

// A record's one vault reference (a provider's credential), seen through its field: kept in the
// record's own file only, where it is left out while it has none; a request's reader does not
// take it, and the outward form writes what stands in its place (as for a plug-in's references).
template <class Text>
struct VaultRef {
    Text& key;
};
inline VaultRef<std::optional<std::string>> vaultRef(std::optional<std::string>& key) { return {key}; }
inline VaultRef<const std::optional<std::string>> vaultRef(const std::optional<std::string>& key) { return {key}; }

// Lays the fields of a JSON object over a record: a field sent with its type replaces the
// record's; a field not sent, or a plain field sent with another type, keeps it; an optional
// text sent as anything but text becomes none. Read over a default record, this is the
// lenient reader of a whole record (a missing or mistyped field takes the default).
class Reader {
public:
    Reader(const Json& fields, References references) : _fields(fields), _references(references) {}

    void operator()(const char* key, std::string& target) const;
    void operator()(const char* key, bool& target) const;
    void operator()(const char* key, std::optional<std::string>& target, WhenNone) const;
    void operator()(const char* key, OptionalText& target, WhenNone) const;
    // Kept exactly as sent.
    void operator()(const char* key, Json& target) const;
    // A list replaces; its non-object elements are skipped.
    void operator()(const char* key, std::vector<StoredComment>& target) const;
    void operator()(const char* key, TextMap& target) const;
    void operator()(const char* key, VaultRef<std::optional<std::string>> target) const;

private:
    const Json* find(const char* key) const;

    const Json& _fields;
    References _references;
};

// Writes a record's fields into an object, in the order they are visited. In the outward
// form a record's secret references are never handed out: `referencesAs` writes what stands
// in their place.
class Writer {
public:
    explicit Writer(Json& out) : _out(out) {}
    Writer(Json& out, std::function<void(Json&)> referencesAs) : _out(out), _referencesAs(std::move(referencesAs)) {}

    void operator()(const char* key, const std::string& value) const { _out[key] = value; }
    void operator()(const char* key, bool value) const { _out[key] = value; }
    void operator()(const char* key, const std::optional<std::string>& value, WhenNone whenNone) const;
    void operator()(const char* key, const OptionalText& value, WhenNone whenNone) const;
    void operator()(const char* key, const Json& value) const { _out[key] = value; }
    void operator()(const char* key, const std::vector<StoredComment>& comments) const;
    void operator()(const char* key, const TextMap& references) const;
    void operator()(const char* key, VaultRef<const std::optional<std::string>> reference) const;

private:
    Json& _out;
    std::function<void(Json&)> _referencesAs;
};

// Writes a record's fields as the text of its file: exactly what `dumpFile` gives for the
// object `Writer` makes, without making that object first. Every change of a record writes its
// file, and building the object and then printing it was most of that change's work.
class TextWriter {
public:
    explicit TextWriter(std::string& out) : _out(out) {}

    void operator()(const char* key, const std::string& value);
    void operator()(const char* key, bool value);
    void operator()(const char* key, const std::optional<std::string>& value, WhenNone whenNone);
    void operator()(const char* key, const OptionalText& value, WhenNone whenNone);
    void operator()(const char* key, const Json& value);
    void operator()(const char* key, const std::vector<StoredComment>& comments);
    void operator()(const char* key, const TextMap& references);

    // Closes the object; the text then ends as a file does.
    void finish();

private:
    void open(const char* key);
    template <class Optional>
    void optional(const char* key, const Optional& value, WhenNone whenNone);

    std::string& _out;
    bool _first = true;
};

// Lays `fields` over `record` (see Reader).
template <class Record>
void readInto(Record& record, const Json& fields, References references) {
    if (!fields.is_object()) return;
    Record::visitFields(record, Form::outward, Reader(fields, references));
}

// The record's fields as a JSON object in the given form.
template <class Record>
Json write(const Record& record, Form form, std::function<void(Json&)> referencesAs = {}) {
    Json out = Json::object();
    Record::visitFields(record, form, Writer(out, std::move(referencesAs)));
    return out;
}

// The record's file text (see TextWriter).
template <class Record>
std::string fileText(const Record& record) {
    std::string out;
    TextWriter writer(out);
    Record::visitFields(record, Form::file, writer);
    writer.finish();
    return out;
}

}  // namespace record_fields

}  // namespace velka
