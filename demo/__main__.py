"""python -m demo: the main job."""

import sys

from demo.main import main

sys.exit(main())
