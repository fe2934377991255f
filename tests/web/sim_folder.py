"""What a kaviro-sim started by the tests leaves in its folder: the robot's
record (--record DIR/record.json) and its flash (--flash-dump
DIR/flash.bin, there once something was written)."""

import json


class SimFolder:
    """For a robot object whose `dir` is the simulator's folder."""

    def record(self):
        return json.loads((self.dir / 'record.json').read_text())

    def flash(self):
        path = self.dir / 'flash.bin'
        return path.read_bytes() if path.exists() else None
