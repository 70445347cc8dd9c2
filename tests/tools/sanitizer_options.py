"""The sanitizer options a probe of a suppression file runs under (leak_reported.py, tsan_reported.py)."""
import os


def options_naming(variable, supp, pass_name):
    """The value of the environment variable when it names the suppression file supp (as test.sh's pass sets
    it); None, with the failure said, when it does not."""
    options = os.environ.get(variable, "")
    named = [o.split("=", 1)[1] for o in options.replace(":", " ").split() if o.startswith("suppressions=")]
    if not any(os.path.realpath(n) == os.path.realpath(supp) for n in named):
        print("FAIL: %s (%r) does not name %s; run this under test.sh's %s pass" % (variable, options, supp, pass_name))
        return None
    return options
