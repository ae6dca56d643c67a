"""Installs the sample ambience through the real window, as a user would,
and saves a picture of the window first. Used by scripts/demo when there is
no display of the user's own; run under xvfb-run:

    demo_install.py PACKAGED_INSTALLER HOME SCREENSHOT
"""

import sys
from pathlib import Path

import installer_session as session

SUCCESS = "Humwell Ambience successfully installed. Please reload Humwell."


def demo(executable, home, picture):
    pyatspi = session.pyatspi
    installer = session.Installer(executable, home, cwd=picture.parent,
                                  log=picture.parent / "installer.log")
    try:
        frame = installer.frame()
        field = installer.widget(frame, pyatspi.ROLE_TEXT)
        print(f"The installer window is open; it will install into {session.text_of(field)}")
        session.screenshot(installer.x_window(frame), picture)
        print(f"Screenshot of the window: {picture}")
        print("Clicking Install ...")
        installer.click(installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install"))
        said = " ".join(label for label in installer.answer_message(containing=None) if label)
        print(f"The installer said: {said}")
        print("Clicked OK.")
        if SUCCESS not in said:
            return 1
        code = installer.wait_exit()
        print(f"The installer ended with exit code {code}.")
        return 0 if code == 0 else 1
    finally:
        installer.stop()


def main():
    if len(sys.argv) != 4:
        sys.exit(f"usage: {sys.argv[0]} PACKAGED_INSTALLER HOME SCREENSHOT")
    executable, home, picture = (Path(arg).resolve() for arg in sys.argv[1:])
    session.in_session(lambda: demo(executable, home, picture))


if __name__ == "__main__":
    main()
