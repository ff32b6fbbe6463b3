"""The desktop's default handlers stood in for: desktop entries in scratch XDG folders, made the
defaults by a mimeapps.list there. GIO, which the application opens folders and addresses
with, reads them; no helper program on PATH is involved."""
import os


def recorder(root, log):
    """A command that appends its arguments, as one line, to `log`; its path."""
    os.makedirs(root, exist_ok=True)
    path = os.path.join(root, "record-" + os.path.basename(log))
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\n')
    os.chmod(path, 0o755)
    return path


def handlers_env(root, handlers):
    """Makes each command of `handlers` ({mime type: command line ending in %u or %f}) the
    default for its type; the environment entries that point GIO at them (the system's own
    data folders stay behind them, for themes, icons and the MIME database)."""
    apps = os.path.join(root, "data", "applications")
    conf = os.path.join(root, "config")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(conf, exist_ok=True)
    defaults = []
    for i, (mime, command) in enumerate(sorted(handlers.items())):
        name = f"vv-stand-in-{i}.desktop"
        with open(os.path.join(apps, name), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Stand-in {i}\nExec={command}\nMimeType={mime};\n")
        defaults.append(f"{mime}={name}\n")
    with open(os.path.join(conf, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(defaults))
    system = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return {"XDG_DATA_DIRS": os.path.join(root, "data") + os.pathsep + system,
            "XDG_CONFIG_HOME": conf, "XDG_CONFIG_DIRS": conf}
