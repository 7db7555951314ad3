"""Project tools; tools/demo.py runs as python3 -m tools.demo from the
repository's root."""
