package jvo.testkit;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

// Calls the PKI library's natives from a script on standard input, one call a line:
//   Name<TAB>arg<TAB>...   args: s:text (escapes \n \t \\ \\uXXXX), n (null string), i:int,
//                                l:long, z:0|1
//   #load<TAB>path         loads the library (System.load)
//   #threads<TAB>N ... #join   runs the calls between them on N threads at once, each thread
//                          all of them in order; their lines follow the join, thread by thread
// and prints one line a call: "Name<TAB>ok<TAB>value" or
// "Name<TAB>ex<TAB>class<TAB>code<TAB>message" (code "-" for other throwables). Texts are printed with every unit
// outside printable ASCII as \\uXXXX, so that surrogates stay visible.
// The exception classes are reached by reflection only: a class path without them still runs.
public final class PkiJavaDriver {
  public static void main(String[] args) throws Exception {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    Class<?> natives = null;
    String line;
    while ((line = in.readLine()) != null) {
      if (line.isEmpty()) continue;
      String[] fields = line.split("\t", -1);
      if (fields[0].equals("#load")) {
        System.load(fields[1]);
        natives = Class.forName("jvo.applet.jjvopki.JJVOpkiNative");
        continue;
      }
      if (fields[0].equals("#threads")) {
        List<String> block = new ArrayList<>();
        while ((line = in.readLine()) != null && !line.equals("#join")) block.add(line);
        runOnThreads(natives, block, Integer.parseInt(fields[1]));
        continue;
      }
      System.out.println(call(natives, line));
    }
    System.out.flush();
  }

  private static void runOnThreads(Class<?> natives, List<String> block, int count) throws Exception {
    List<List<String>> outputs = new ArrayList<>();
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < count; ++t) {
      List<String> output = new ArrayList<>();
      outputs.add(output);
      threads.add(new Thread(() -> {
        for (String call : block) {
          try {
            output.add(call(natives, call));
          } catch (Exception e) {
            output.add(call.split("\t", -1)[0] + "\tex\t" + e.getClass().getName() + "\t-\t" + show(e.getMessage()));
          }
        }
      }));
    }
    for (Thread thread : threads) thread.start();
    for (Thread thread : threads) thread.join();
    for (List<String> output : outputs)
      for (String out : output) System.out.println(out);
  }

  private static String call(Class<?> natives, String line) throws Exception {
    String[] fields = line.split("\t", -1);
    Method method = find(natives, fields[0]);
    Class<?>[] types = method.getParameterTypes();
    Object[] values = new Object[types.length];
    for (int i = 0; i < types.length; ++i) values[i] = argument(fields[i + 1]);
    StringBuilder out = new StringBuilder(fields[0]);
    try {
      Object result = method.invoke(null, values);
      out.append("\tok\t").append(show(result));
    } catch (InvocationTargetException e) {
      Throwable t = e.getCause();
      String code = "-";
      try {
        code = Long.toString((Long) t.getClass().getMethod("getCode").invoke(t));
      } catch (NoSuchMethodException ignored) {
        // not one of the library's exceptions
      }
      out.append("\tex\t").append(t.getClass().getName()).append('\t').append(code).append('\t')
          .append(show(t.getMessage()));
    }
    return out.toString();
  }

  private static Method find(Class<?> type, String name) {
    for (Method m : type.getMethods())
      if (m.getName().equals(name)) return m;
    throw new IllegalArgumentException("no native " + name);
  }

  private static Object argument(String field) {
    if (field.equals("n")) return null;
    String value = field.substring(2);
    switch (field.charAt(0)) {
      case 's': return unescape(value);
      case 'i': return Integer.decode(value);
      case 'l': return Long.decode(value);
      case 'z': return value.equals("1");
      default: throw new IllegalArgumentException(field);
    }
  }

  private static String unescape(String text) {
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < text.length(); ++i) {
      char c = text.charAt(i);
      if (c != '\\' || i + 1 == text.length()) {
        out.append(c);
        continue;
      }
      char next = text.charAt(++i);
      if (next == 'n') out.append('\n');
      else if (next == 't') out.append('\t');
      else if (next == 'u') {
        out.append((char) Integer.parseInt(text.substring(i + 1, i + 5), 16));
        i += 4;
      } else out.append(next);
    }
    return out.toString();
  }

  private static String show(Object value) {
    if (value == null) return "null";
    if (!(value instanceof String)) return value.toString();
    StringBuilder out = new StringBuilder("s:");
    for (char c : ((String) value).toCharArray()) {
      if (c == '\\') out.append("\\\\");
      else if (c == '\n') out.append("\\n");
      else if (c >= 0x20 && c < 0x7F) out.append(c);
      else out.append(String.format("\\u%04x", (int) c));
    }
    return out.toString();
  }
}
