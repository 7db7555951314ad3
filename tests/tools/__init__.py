"""Archive makers shared by the tests."""
