# Empty dependencies file for sfxcore.
# This may be replaced when dependencies are built.
