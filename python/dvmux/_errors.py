"""The exceptions of the package."""


class Error(Exception):
    """A request failed: carries the server's or the library's message."""


class Timeout(Error):
    """A wait or a run did not finish within its time; what it saw so far is kept."""

    def __init__(self, message: str, result: object = None) -> None:
        super().__init__(message)
        self.result = result
