"""Twin_Tier, the strategy module: its building blocks, the live session, the offline simulator and search."""
