"""The project's tests. The Python ones run from the repository's root as
modules (python3 -m tests.wine.run_wine_tests, python3 -m unittest
tests.e2e.test_installer), so that they import each other by package name."""
