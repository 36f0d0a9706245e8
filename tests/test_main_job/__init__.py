"""The main job (demo/) and the stand-in host it plays: the command, its steps, files, page and charts."""
