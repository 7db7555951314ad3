"""End-to-end tests of the module and the engine under wine64; the fixture
of the installer cases is installercase."""
