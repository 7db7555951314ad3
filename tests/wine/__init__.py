"""A private Wine prefix and display per run (wineenv), the robot that
drives the module's windows (robot), and the runner of the Windows tests."""
