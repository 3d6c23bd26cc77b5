"""What the tests that run the program as a user without privileges share:
children run as uid/gid 65534 when the tests run as root (as in CI), as the
tests' own user otherwise; a failed check raises Failure."""
import contextlib
import os
import shutil
import tempfile

NOBODY = 65534


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def as_root():
    return os.geteuid() == 0


def user_options():
    """Keyword arguments for subprocess that run a child as the test's user."""
    if as_root():
        return dict(user=NOBODY, group=NOBODY, extra_groups=[])
    return {}


def give(path):
    """Makes path the user's own."""
    if as_root():
        os.chown(path, NOBODY, NOBODY)


@contextlib.contextmanager
def reachable_folder(prefix):
    """A temporary folder the user can reach (0755), removed afterwards with
    whatever read-only folders the test made in it."""
    root = tempfile.mkdtemp(prefix=prefix)
    os.chmod(root, 0o755)
    try:
        yield root
    finally:
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        shutil.rmtree(root)
