"""`python -m zizadovi`: the application's command line (a Lua scene script,
service mode, --help, --version); exits with its status."""
import os
import sys

from zizadovi import slicer


def _not_utf8(arguments):
    """The refusal of the first argument that is not UTF-8 (a byte the system
    passed that Python holds as a lone surrogate), or None."""
    for position, argument in enumerate(arguments, 1):
        try:
            argument.encode("utf-8")
        except UnicodeEncodeError:
            try:
                raw = os.fsencode(argument)
            except UnicodeEncodeError:
                raw = argument.encode("utf-8", "backslashreplace")
            shown = raw.decode("utf-8", "backslashreplace")
            return (f"[FATAL] argument {position} '{shown}' is not UTF-8: the command line takes scene names "
                    f"and texts in UTF-8")
    return None


def main(argv=None):
    arguments = list(sys.argv[1:] if argv is None else argv)
    refusal = _not_utf8(arguments)
    if refusal is not None:
        print(refusal, file=sys.stderr)
        return 2
    try:
        return slicer._run_command_line(arguments)
    except KeyboardInterrupt:
        # Ctrl-C stopped the script (its error says "interrupted"): the
        # shell's status for a program ended by SIGINT, without a traceback.
        return 130


if __name__ == "__main__":
    sys.exit(main())
