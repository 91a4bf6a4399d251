"""`python -m zizadovi`: the application's command line (a Lua scene script,
service mode, --help, --version); exits with its status."""
import sys

from zizadovi import slicer


def main(argv=None):
    return slicer._run_command_line(list(sys.argv[1:] if argv is None else argv))


if __name__ == "__main__":
    sys.exit(main())
