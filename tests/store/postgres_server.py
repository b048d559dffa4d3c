"""A throwaway PostgreSQL server for the Python and command-line tests: initdb into a new
temporary folder, started with pg_ctl, listening only on a Unix socket in that folder with trust
authentication for it alone. As root it runs as the unprivileged user nobody (PostgreSQL refuses
root). Raises RuntimeError, with the server's log, when it cannot start."""

import os
import pwd
import shutil
import subprocess
import tempfile
import urllib.parse
from pathlib import Path

BINARIES = Path("/usr/lib/postgresql/15/bin")
ROLE = "oru"


class PostgresServer:
    def __init__(self):
        self._folder = Path(tempfile.mkdtemp(prefix="oru-pg-"))
        self._account = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self._folder, nobody.pw_uid, nobody.pw_gid)
            self._account = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        # The sanitizers' runtimes, preloaded for the interpreter, are not for the server.
        self._environment = {key: value for key, value in os.environ.items()
                             if key not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
        self._databases = 0
        data = self._folder / "data"
        self._log = self._folder / "server.log"
        self._log.touch(mode=0o600)
        if self._account:
            os.chown(self._log, self._account["user"], self._account["group"])
        try:
            self._run("initdb", "-D", data, "-U", ROLE, "--auth=trust", "-E", "UTF8",
                      "--no-sync", "--no-instructions")
            with open(data / "postgresql.conf", "a") as settings:
                settings.write(f"listen_addresses = ''\nunix_socket_directories = "
                               f"'{self._folder}'\nfsync = off\nsynchronous_commit = off\n")
            self._run("pg_ctl", "-D", data, "-l", self._log, "-w", "-t", "60", "start")
        except BaseException:
            shutil.rmtree(self._folder, ignore_errors=True)
            raise

    def _run(self, program, *arguments):
        with open(self._log, "ab") as log:
            completed = subprocess.run([str(BINARIES / program), *map(str, arguments)],
                                       stdout=log, stderr=subprocess.STDOUT, cwd=self._folder,
                                       env=self._environment, check=False, **self._account)
        if completed.returncode != 0:
            raise RuntimeError(f"PostgreSQL test server: {program} failed: "
                               f"{self._log.read_text(errors='replace')}")

    def url(self, database):
        host = urllib.parse.quote(str(self._folder), safe="")
        return f"postgresql:///{database}?host={host}&user={ROLE}"

    def create_database(self):
        """A new, empty database; returns its URL."""
        self._databases += 1
        name = f"store_{self._databases}"
        subprocess.run([str(BINARIES / "psql"), "-q", "-d", self.url("postgres"), "-c",
                        f"CREATE DATABASE {name}"], check=True, env=self._environment,
                       stdout=subprocess.DEVNULL)
        return self.url(name)

    def close(self):
        if self._folder is None:
            return
        try:
            self._run("pg_ctl", "-D", self._folder / "data", "-m", "immediate", "-w", "stop")
        finally:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
