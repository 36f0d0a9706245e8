"""Option_Grafter, the installer: the insertion functions and the installer run on a page."""
