"""Stand-in for the host's live statistics window."""


class TrendChart:
    def __init__(self, title, strategy, icon, initial_balance):
        self.title = title
        self.strategy = strategy
        self.icon = icon
        self.points = [(0, initial_balance)]

    def update_graph(self, strategy, spins, balances, stake):
        self.points = list(zip(spins, balances))

    def keep_alive(self):
        return None

    def run(self):
        return None
