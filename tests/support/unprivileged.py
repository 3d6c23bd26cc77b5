"""What the tests that run the program as a user without privileges share:
children run as uid/gid 65534 when the tests run as root (as in CI), as the
tests' own user otherwise; a failed check raises Failure."""
import os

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
