"""What the end-to-end scripts share: one list of failed checks, the check, the verdict,
a tiny JPEG for photos, and what a window test needs before it can run."""
import base64
import os
import sys

# A 1x1 JPEG.
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////"
    "////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=")

failures = []


def check(cond, what):
    """Records a failed check and goes on, so that one run shows every fault."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return cond


def verdict():
    """The script's exit status: 0 when every check held."""
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("ok")
    return 0


def window_skip():
    """Why a window test cannot run here, or None: the application not built, or no display."""
    from webdriver import app_binary
    if not os.path.exists(app_binary()):
        return "the application is not built"
    if not os.environ.get("DISPLAY"):
        return "no display"
    return None
