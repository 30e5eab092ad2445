#include "playback/summary_text.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velka::browser {

namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// The events of the parser, read as they come. The recording's own fields are built as JSON
// values; the steps are only walked: each is an object that ends counted unless it said
// "disabled": true, and its own "steps" list is walked the same way.
class SummaryReader {
public:
    explicit SummaryReader(SummaryText& out) : _out(out) {}

    bool complete() const { return _ended && _sawSteps && _whole; }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return scalar(Json(value)); }
    bool string(std::string& value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool start_object(std::size_t size) {
        if (!deeper()) return false;
        if (_building) return forwardOpen(&DomBuilder::start_object, size);
        if (_frames.empty()) {
            if (_begun) return false;
            _begun = true;
            _frames.push_back(Frame::top);
            return true;
        }
        switch (_frames.back()) {
            case Frame::top: return build(&DomBuilder::start_object, size);
            case Frame::steps:
                _frames.push_back(Frame::step);
                _disabled.push_back(false);
                return true;
            case Frame::step:
            case Frame::skipped: _frames.push_back(Frame::skipped); return true;
        }
        return false;
    }

    bool start_array(std::size_t size) {
        if (!deeper()) return false;
        if (_building) return forwardOpen(&DomBuilder::start_array, size);
        if (_frames.empty()) return false;  // a recording is an object
        switch (_frames.back()) {
            case Frame::top:
                if (_key != "steps") return build(&DomBuilder::start_array, size);
                _sawSteps = true;
                _frames.push_back(Frame::steps);
                return true;
            case Frame::steps:
                _whole = false;  // a step that is not an object
                _frames.push_back(Frame::skipped);
                return true;
            case Frame::step:
                _frames.push_back(_key == "steps" ? Frame::steps : Frame::skipped);
                return true;
            case Frame::skipped: _frames.push_back(Frame::skipped); return true;
        }
        return false;
    }

    bool key(std::string& name) {
        if (_building) return _building->key(name);
        _key = name;
        return true;
    }

    bool end_object() {
        --_depth;
        if (_building) return forwardClose(&DomBuilder::end_object);
        if (_frames.empty()) return false;
        const Frame ended = _frames.back();
        _frames.pop_back();
        if (ended == Frame::top) {
            _ended = true;
            return true;
        }
        if (ended == Frame::step) {
            if (!_disabled.back()) ++_out.steps;
            _disabled.pop_back();
        }
        _key.clear();
        return true;
    }

    bool end_array() {
        --_depth;
        if (_building) return forwardClose(&DomBuilder::end_array);
        if (_frames.empty()) return false;
        const Frame ended = _frames.back();
        _frames.pop_back();
        if (ended == Frame::steps && !_frames.empty() && _frames.back() == Frame::top) _out.fields["steps"] = Json::array();
        _key.clear();
        return true;
    }

private:
    enum class Frame { top, steps, step, skipped };

    bool deeper() { return ++_depth <= kMaxJsonDepth; }

    bool scalar(Json value) {
        if (_building) return forward(std::move(value));
        if (_frames.empty()) return false;  // a recording is an object
        switch (_frames.back()) {
            case Frame::top: _out.fields[_key] = std::move(value); return true;  // "steps" that is no list: no steps
            case Frame::steps: _whole = false; return true;
            case Frame::step:
                if (_key == "disabled" && value == Json(true)) _disabled.back() = true;
                return true;
            case Frame::skipped: return true;
        }
        return false;
    }

    // A field of the recording's own that is a list or an object: built whole, then kept.
    bool build(bool (DomBuilder::*open)(std::size_t), std::size_t size) {
        _built = Json();
        _building = std::make_unique<DomBuilder>(_built, false);
        _buildDepth = 0;
        return forwardOpen(open, size);
    }

    bool forwardOpen(bool (DomBuilder::*open)(std::size_t), std::size_t size) {
        ++_buildDepth;
        return ((*_building).*open)(size);
    }

    bool forwardClose(bool (DomBuilder::*close)()) {
        if (!((*_building).*close)()) return false;
        if (--_buildDepth > 0) return true;
        _out.fields[_key] = std::move(_built);
        _building.reset();
        return true;
    }

    bool forward(Json value) {
        switch (value.type()) {
            case Json::value_t::null: return _building->null();
            case Json::value_t::boolean: return _building->boolean(value.get<bool>());
            case Json::value_t::number_integer: return _building->number_integer(value.get<Json::number_integer_t>());
            case Json::value_t::number_unsigned: return _building->number_unsigned(value.get<Json::number_unsigned_t>());
            case Json::value_t::number_float: return _building->number_float(value.get<Json::number_float_t>(), "");
            case Json::value_t::string: return _building->string(value.get_ref<std::string&>());
            case Json::value_t::object:
            case Json::value_t::array:
            case Json::value_t::binary:
            case Json::value_t::discarded: return false;
        }
        return false;
    }

    SummaryText& _out;
    std::vector<Frame> _frames;
    std::vector<bool> _disabled;  // one per step being read
    std::string _key;
    int _depth = 0;
    bool _begun = false;
    bool _ended = false;
    bool _sawSteps = false;
    bool _whole = true;
    Json _built;
    std::unique_ptr<DomBuilder> _building;
    int _buildDepth = 0;
};

}  // namespace

std::optional<SummaryText> readSummaryText(std::string_view text) {
    SummaryText out;
    SummaryReader reader(out);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!parsed || !reader.complete()) return std::nullopt;
    return out;
}

}  // namespace velka::browser
