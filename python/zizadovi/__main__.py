"""`python -m zizadovi`: the application's command line (a Lua scene script,
service mode, --help, --version); exits with its status."""
import sys

from zizadovi import slicer


def main(argv=None):
    try:
        return slicer._run_command_line(list(sys.argv[1:] if argv is None else argv))
    except KeyboardInterrupt:
        # Ctrl-C stopped the script (its error says "interrupted"): the
        # shell's status for a program ended by SIGINT, without a traceback.
        return 130


if __name__ == "__main__":
    sys.exit(main())
