#!/usr/bin/python3
"""Checks the chat action schemas with a real JSON Schema validator.

Usage: check_action_schemas.py SCHEMAS_FILE ACTIONS_FILE

SCHEMAS_FILE holds the list of action schemas as the engine wrote it; ACTIONS_FILE holds one
hand-written valid action of each kind. For every kind: the schema is a valid JSON Schema, the
action validates against it and against no other kind's schema, and the action stops validating
once any property (its own or one of an inner object) is missing, an extra one is added, a field
that does not allow null is null, or a text limited to a list of values holds another. A field
that allows null accepts it. Prints one line per problem and "checked N kinds"; exits 1 when
there was a problem.
"""

import copy
import json
import sys

from jsonschema import Draft202012Validator


def inner_objects(value, path):
    """The paths of every object inside `value`, not counting `value` itself."""
    items = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else []
    for key, inner in items:
        if isinstance(inner, dict):
            yield path + [key]
        yield from inner_objects(inner, path + [key])


def at(value, path):
    for step in path:
        value = value[step]
    return value


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schemas = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        actions = json.load(f)

    problems = []
    by_kind = {}
    for schema in schemas:
        try:
            Draft202012Validator.check_schema(schema)
        except Exception as error:  # the message names what is wrong
            problems.append("not a valid schema: %s" % error)
            continue
        by_kind[schema["properties"]["type"]["const"]] = schema

    examples = {action["type"]: action for action in actions}
    for kind in by_kind:
        if kind not in examples:
            problems.append("%s: no hand-written action of this kind" % kind)
    for kind in examples:
        if kind not in by_kind:
            problems.append("%s: no schema for this kind" % kind)

    validators = {kind: Draft202012Validator(schema) for kind, schema in by_kind.items()}

    def accepts(kind, value):
        return validators[kind].is_valid(value)

    def expect(kind, value, wanted, what):
        if accepts(kind, value) != wanted:
            problems.append("%s: %s was %s" % (kind, what, "refused" if wanted else "accepted"))

    for kind, action in examples.items():
        if kind not in validators:
            continue
        schema = by_kind[kind]
        expect(kind, action, True, "the hand-written action")
        for other in validators:
            if other != kind and accepts(other, action):
                problems.append("%s: also accepted as %s" % (kind, other))

        for name in action:
            without = copy.deepcopy(action)
            del without[name]
            expect(kind, without, False, "the action without %r" % name)

        extra = copy.deepcopy(action)
        extra["extra"] = "x"
        expect(kind, extra, False, "the action with an extra property")

        for name, node in schema["properties"].items():
            if name not in action:
                continue
            nulled = copy.deepcopy(action)
            nulled[name] = None
            expect(kind, nulled, "anyOf" in node, "null under %r" % name)
            if "enum" in node:
                wrong = copy.deepcopy(action)
                wrong[name] = "something-else"
                expect(kind, wrong, False, "an unlisted value under %r" % name)

        # Inner objects, at any depth, are as strict as the action.
        for path in inner_objects(action, []):
            inner = at(action, path)
            for key in inner:
                changed = copy.deepcopy(action)
                del at(changed, path)[key]
                expect(kind, changed, False, "the action without %r inside %s" % (key, path))
            changed = copy.deepcopy(action)
            at(changed, path)["extra"] = "x"
            expect(kind, changed, False, "an extra property inside %s" % path)

    for problem in problems:
        print(problem)
    print("checked %d kinds" % len(examples))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
