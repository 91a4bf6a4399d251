"""The include check over a small fake build: two folders with a library
each, their compile commands and CMake's code model as the file API writes
it. The check passes on the clean tree and fails on an upward include, an
include directory added into another folder's src/, and a circle of links."""
import importlib.util
import json

import pytest

from conftest import REPO

spec = importlib.util.spec_from_file_location("include_check", REPO / "tools" / "include_check.py")
include_check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(include_check)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class FakeBuild:
    """A source tree with the folders low/ (library `low`) and high/ (library
    `high`, linking low; its test `high_tests` links high), and a build of it."""

    def __init__(self, root):
        self.src = root / "src"
        self.build = root / "build"
        write(self.src / "low/src/Low.h", "#pragma once\nint low();\n")
        write(self.src / "low/src/Low.cpp", '#include "Low.h"\n#include <vector>\nint low() { return 1; }\n')
        write(self.src / "high/src/High.h", '#pragma once\n#include "Low.h"\nint high();\n')
        write(self.src / "high/src/High.cpp", '#include "High.h"\nint high() { return low() + 1; }\n')
        write(self.src / "high/tests/HighTest.cpp", '#include "High.h"\nint main() { return high(); }\n')
        self.targets = {
            "low": dict(type="STATIC_LIBRARY", folder="low", links=[], sources=["low/src/Low.cpp"],
                        includes=[("low/src", "target_include_directories")]),
            "high": dict(type="STATIC_LIBRARY", folder="high", links=["low"], sources=["high/src/High.cpp"],
                         includes=[("high/src", "target_include_directories"),
                                   ("low/src", "target_link_libraries")]),
            "high_tests": dict(type="EXECUTABLE", folder="high", links=["high"],
                               sources=["high/tests/HighTest.cpp"],
                               includes=[("high/src", "target_link_libraries"),
                                         ("low/src", "target_link_libraries")]),
        }

    def add_include_dir(self, target, folder_src, command="target_include_directories"):
        self.targets[target]["includes"].append((folder_src, command))

    def write(self):
        reply = self.build / ".cmake/api/v1/reply"
        reply.mkdir(parents=True, exist_ok=True)
        entries, commands = [], []
        for name, t in self.targets.items():
            commands_of = sorted({c for _, c in t["includes"]})
            data = {
                "id": name + "::@0", "name": name, "type": t["type"],
                "paths": {"source": t["folder"], "build": t["folder"]},
                "linkLibraries": [{"id": d + "::@0"} for d in t["links"]],
                "interfaceLinkLibraries": [{"id": d + "::@0"} for d in t["links"]],
                "sources": [{"path": s} for s in t["sources"]],
                "backtraceGraph": {"commands": commands_of, "files": [t["folder"] + "/CMakeLists.txt"],
                                   "nodes": [{"file": 0, "command": i} for i in range(len(commands_of))]},
                "compileGroups": [{"includes": [{"path": str(self.src / p), "backtrace": commands_of.index(c)}
                                                for p, c in t["includes"]]}],
            }
            (reply / f"target-{name}.json").write_text(json.dumps(data))
            entries.append({"id": data["id"], "name": name, "jsonFile": f"target-{name}.json"})
            flags = " ".join(f"-I{self.src / p}" for p, _ in t["includes"])
            for s in t["sources"]:
                commands.append({"directory": str(self.build), "file": str(self.src / s),
                                 "command": f"c++ {flags} -o {t['folder']}/CMakeFiles/{name}.dir/{s}.o -c "
                                            f"{self.src / s}",
                                 "output": f"{t['folder']}/CMakeFiles/{name}.dir/{s}.o"})
        codemodel = {"paths": {"source": str(self.src), "build": str(self.build)},
                     "configurations": [{"name": "", "targets": entries, "abstractTargets": []}]}
        (reply / "codemodel-v2-0.json").write_text(json.dumps(codemodel))
        (reply / "index-0.json").write_text(json.dumps(
            {"reply": {"codemodel-v2": {"kind": "codemodel", "jsonFile": "codemodel-v2-0.json"}}}))
        (self.build / "compile_commands.json").write_text(json.dumps(commands))
        return self

    def violations(self):
        self.write()
        return include_check.check(str(self.build))


@pytest.fixture
def fake(tmp_path):
    return FakeBuild(tmp_path)


def test_a_tree_that_includes_what_it_links_passes(fake):
    assert fake.violations() == {}


def test_an_upward_include_fails(fake):
    # low reaches up into high's src/: the directory added and the include.
    fake.add_include_dir("low", "high/src")
    write(fake.src / "low/src/Low.cpp", '#include "Low.h"\n#include "High.h"\nint low() { return 1; }\n')
    found = fake.violations()
    assert set(found) == {("include-dir", "low", "high"), ("include", "low", "high")}
    assert found[("include", "low", "high")] == "low/src/Low.cpp:2 includes High.h"
    assert found[("include-dir", "low", "high")] == "high/src"


def test_an_upward_include_in_a_header_answers_for_the_headers_library(fake):
    # Low.h is compiled by high too, with high's include path; the include is
    # still low's.
    write(fake.src / "low/src/Low.h", '#pragma once\n#include "High.h"\nint low();\n')
    fake.add_include_dir("low", "high/src")
    found = fake.violations()
    assert ("include", "low", "high") in found
    assert not any(who == "high" for _, who, _ in found)


def test_an_include_outside_the_link_closure_fails_without_an_added_directory(fake):
    # A test reaches a library it does not link through a relative path.
    write(fake.src / "high/tests/HighTest.cpp", '#include "../../low/src/Low.h"\nint main() { return 0; }\n')
    fake.targets["high_tests"]["links"] = []
    assert set(fake.violations()) == {("include", "high_tests", "low")}


def test_a_circle_of_links_fails(fake):
    fake.targets["low"]["links"] = ["high"]
    found = fake.violations()
    assert set(found) == {("cycle", "high|low", "")}
    assert found[("cycle", "high|low", "")] == "high -> low -> high"


def test_includes_through_links_and_outside_the_tree_pass(fake):
    # Linking is what allows an include; a header of no folder's src/ (here
    # the test folder) and a system header are not library code.
    write(fake.src / "high/tests/Helper.h", '#pragma once\n#include <vector>\n#include "Low.h"\n')
    write(fake.src / "high/tests/HighTest.cpp", '#include "Helper.h"\nint main() { return 0; }\n')
    assert fake.violations() == {}


def test_the_report_names_new_violations_and_stale_exceptions(fake):
    fake.add_include_dir("low", "high/src")
    found = fake.violations()
    assert include_check.report(found, {("include-dir", "low", "high")}) == []
    assert include_check.report(found, {("include", "gone", "away")}) == [
        "low adds the include directory high/src, library code of high: link a target of high instead",
        "known exception ('include', 'gone', 'away') no longer occurs: delete it from KNOWN_EXCEPTIONS",
    ]


def test_the_command_line_fails_on_a_violation_and_passes_without(fake, monkeypatch, capsys):
    monkeypatch.setattr(include_check, "KNOWN_EXCEPTIONS", set())
    fake.write()
    assert include_check.main(["--build", str(fake.build), "--no-configure"]) == 0
    fake.add_include_dir("low", "high/src")
    fake.write()
    assert include_check.main(["--build", str(fake.build), "--no-configure"]) == 1
    out = capsys.readouterr().out
    assert "low adds the include directory high/src, library code of high: link a target of high instead" in out


def test_a_build_without_a_code_model_is_refused_with_no_configure(fake):
    fake.write()
    for f in (fake.build / ".cmake/api/v1/reply").iterdir():
        f.unlink()
    assert include_check.main(["--build", str(fake.build), "--no-configure"]) == 2
    assert (fake.build / ".cmake/api/v1/query/codemodel-v2").exists()
