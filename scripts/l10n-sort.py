#!/usr/bin/env python3
"""Rewrites the string tables in Resources/Localization/ in their one layout:
a flat JSON object, one key per line, keys sorted by code point, two-space indent.
Run it after adding keys by hand so that additions merge cleanly."""
import json
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent / "Resources" / "Localization"
status = 0
for path in sorted(root.glob("*.json")):
    try:
        table = json.loads(path.read_text(encoding="utf-8"))
    except ValueError as error:
        print(f"{path.name}: not JSON: {error}", file=sys.stderr)
        status = 1
        continue
    if not isinstance(table, dict) or not all(isinstance(v, str) for v in table.values()):
        print(f"{path.name}: must be one object of texts", file=sys.stderr)
        status = 1
        continue
    lines = [f"  {json.dumps(k, ensure_ascii=False)}: {json.dumps(table[k], ensure_ascii=False)}" for k in sorted(table)]
    path.write_text("{\n" + ",\n".join(lines) + "\n}\n", encoding="utf-8")
sys.exit(status)
