"""End-to-end tests of the module and the engine under Wine; the fixture
of the installer cases is installercase."""
