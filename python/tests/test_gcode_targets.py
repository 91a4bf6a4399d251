"""Where `run` writes its G-code: through a symbolic link to the file it names
(a dangling link included), straight into a FIFO read by another process (a
FIFO stands for a device or a pipe: tests never write to devices), and over an
existing file keeping its permission bits.

One child interpreter (a scratch HOME) runs the cases and reports what it saw
as JSON."""
import textwrap

import pytest

from test_application import run_cases

CASES = textwrap.dedent(
    r"""
    import stat, subprocess
    import zizadovi.modeler as m
    R = {}

    def read(name):
        with open(name, 'rb') as f:
            return f.read()

    app = s.Application()
    f = s.FilamentSlicer(app)
    b = s.Brush(m.cube(10, 10, 2), 0)
    take()

    os.mkdir('t')
    os.chdir('t')
    R['plain'] = f.run([b], 'plain.gcode') == os.path.abspath('plain.gcode')
    expected = read('plain.gcode')
    os.remove('plain.gcode')

    # A link to a file: the link stays, the file gets the G-code.
    with open('real.gcode', 'w') as out:
        out.write('earlier\n')
    os.symlink('real.gcode', 'out.gcode')
    R['link'] = [f.run([b], 'out.gcode') == os.path.abspath('out.gcode'), os.path.islink('out.gcode'),
                 read('real.gcode') == expected]

    # A dangling link: the file it names is made.
    os.symlink('made.gcode', 'dangling.gcode')
    R['dangling'] = [f.run([b], 'dangling.gcode') == os.path.abspath('dangling.gcode'),
                     os.path.islink('dangling.gcode'), read('made.gcode') == expected]

    # An existing file with mode 0640 keeps it.
    with open('mode.gcode', 'w') as out:
        out.write('earlier\n')
    os.chmod('mode.gcode', 0o640)
    f.run([b], 'mode.gcode')
    R['mode'] = [oct(stat.S_IMODE(os.stat('mode.gcode').st_mode)), read('mode.gcode') == expected]

    # A FIFO read by another process: everything arrives, the FIFO stays.
    os.mkfifo('printer.pipe')
    with open('received', 'wb') as sink:
        reader = subprocess.Popen(['cat', 'printer.pipe'], stdout=sink)
        result = f.run([b], 'printer.pipe')
        try:
            reader.wait(timeout=60)
        except subprocess.TimeoutExpired:
            reader.kill()
            reader.wait()
    R['fifo'] = [result == os.path.abspath('printer.pipe'), stat.S_ISFIFO(os.lstat('printer.pipe').st_mode),
                 read('received') == expected]
    R['files'] = sorted(os.listdir('.'))
    take()
    os.chdir('..')
    del f
    s.Application.dispose()
    report(**R)
    """
)


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    return run_cases(tmp_path_factory.mktemp("gcode_targets"), CASES)


def test_a_link_stays_and_the_file_it_names_gets_the_gcode(seen):
    assert seen["plain"]
    assert seen["link"] == [True, True, True]


def test_a_dangling_link_makes_the_file_it_names(seen):
    assert seen["dangling"] == [True, True, True]


def test_an_existing_file_keeps_its_permission_bits(seen):
    assert seen["mode"] == ["0o640", True]


def test_a_fifo_gets_the_whole_gcode_and_stays_a_fifo(seen):
    assert seen["fifo"] == [True, True, True]


def test_nothing_is_left_beside_the_outputs(seen):
    assert seen["files"] == ["dangling.gcode", "made.gcode", "mode.gcode", "out.gcode", "printer.pipe",
                             "real.gcode", "received"]
