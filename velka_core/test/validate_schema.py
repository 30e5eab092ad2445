"""Checks sample answers against a JSON Schema with a real validator.

Reads a JSON file {"schema": ..., "instances": [...]} named on the command line, checks the
schema itself, then prints one line per instance: "valid" or "invalid".
"""

import json
import sys

import jsonschema


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        job = json.load(f)
    schema = job["schema"]
    validator_class = jsonschema.validators.validator_for(
        schema, default=jsonschema.Draft202012Validator
    )
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    for instance in job["instances"]:
        print("valid" if validator.is_valid(instance) else "invalid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
