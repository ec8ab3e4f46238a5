"""Stopping a child process the Python tests started, for the conftests of every Python suite."""

import subprocess


def stop_child(process):
    """Terminates the child (killing it after 5 s) and closes its output pipes."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)
    for stream in (process.stdout, process.stderr):
        stream.close()
