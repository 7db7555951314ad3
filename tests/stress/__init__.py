"""Long fault sweeps over the engine (./run stress)."""
