"""Twin_Tier_Odds: the exact solvers, the ceiling and the best settings."""
