# Empty compiler generated dependencies file for win_tests.
# This may be replaced when dependencies are built.
