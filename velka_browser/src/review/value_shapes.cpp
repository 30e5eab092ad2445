/*
 * Writes the shared patterns out as one JavaScript statement, passing each through JSON so its
 * backslashes survive as a string literal: \d is written "\\d".
 */
#include "review/value_shapes.hpp"

#include "base/json.hpp"

namespace velka::review {

std::string valueShapesScript() {
    std::string shapes;
    for (const ValueShape& shape : kValueShapes) {
        if (!shapes.empty()) shapes += ", ";
        shapes += "new RegExp(" + dumpCompact(Json(std::string(shape.pattern))) + (shape.ignoreCase ? ", 'i')" : ")");
    }
    return "  const readsAsAValue = ((shapes) => (words) => shapes.some((shape) => shape.test(String(words))))([" + shapes + "]);\n";
}

}  // namespace velka::review
