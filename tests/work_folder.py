"""A test script's folder of files: made empty when the script starts, removed when it ends having
passed, and kept when it fails with something in it, named in what the script says, so that its
files can be looked at.

    work = work_folder.make(path)    # at the start
    work_folder.passed()             # the script's last step
"""
import atexit
import os
import shutil
import sys

_passed = []


def make(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    atexit.register(_finish, path)
    return path


def passed():
    _passed.append(True)


def _finish(path):
    if not _passed and os.path.isdir(path) and os.listdir(path):
        sys.stderr.write("%s failed: its files are kept in %s\n" % (os.path.basename(sys.argv[0]), path))
        return
    shutil.rmtree(path, ignore_errors=True)
